// Browser tests of the WiFi Drive page: headless Chromium (Debian's) driven through
// playwright-core against webdrive_test_server on 127.0.0.1.
// Usage: node tests/browser/webdrive.mjs <path of webdrive_test_server>
// Ends with the line "N passed, N failed"; the exit code is 1 when any failed.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const serverBinary = process.argv[2];
const CHROMIUM = process.env.SB_CHROMIUM || '/usr/bin/chromium';
const STEP_TIMEOUT = 15000;
const TOTAL_TIMEOUT = 180000;

// ---- the server ----
class Server {
  static async start(binary) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'sb-browser-home-'));
    const child = spawn(binary, [], {
      env: { ...process.env, SONABINDER_HOME: home },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const lines = createInterface({ input: child.stdout });
    const queue = [];
    const waiting = [];
    lines.on('line', (line) => {
      if (!line.startsWith('{')) return;
      const value = JSON.parse(line);
      if (waiting.length) waiting.shift()(value);
      else queue.push(value);
    });
    const next = () =>
      new Promise((resolve, reject) => {
        if (queue.length) return resolve(queue.shift());
        const timer = setTimeout(() => reject(new Error('the server did not answer')), STEP_TIMEOUT);
        waiting.push((v) => {
          clearTimeout(timer);
          resolve(v);
        });
      });
    const hello = await next();
    const s = new Server();
    Object.assign(s, { child, home, next, port: hello.port, root: hello.root });
    return s;
  }
  url(p = '/') {
    return `http://127.0.0.1:${this.port}${p}`;
  }
  // The library's list model for the root folder: its rows and the files still arriving.
  async rows() {
    this.child.stdin.write('rows\n');
    return this.next();
  }
  async stop() {
    this.child.stdin.end('quit\n');
    await new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.child.kill('SIGKILL');
        resolve();
      }, 5000);
      this.child.on('exit', () => {
        clearTimeout(timer);
        resolve();
      });
    });
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

async function until(what, predicate) {
  const end = Date.now() + STEP_TIMEOUT;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// ---- the tests, in order: each builds on the state the one before left ----
const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const row = (page, name) => page.locator('#items tr', { has: page.getByRole('link', { name, exact: true }) });
const message = (page) => page.locator('#message');

test('the page lists the library with its link folder', async ({ page, server }) => {
  await page.goto(server.url('/'));
  await row(page, 'iTunes File Sharing').waitFor();
  assert.equal(await page.locator('#breadcrumb .current').textContent(), 'Library');
  assert.equal(await row(page, 'iTunes File Sharing').locator('td.size').textContent(), 'empty');
});

test('uploads two files from the picker with a progress bar', async ({ page, server }) => {
  const one = Buffer.alloc(300000, 7);
  await page.setInputFiles('#file-input', [
    { name: 'one.wav', mimeType: 'audio/wav', buffer: one },
    { name: 'two.txt', mimeType: 'text/plain', buffer: Buffer.from('second file') },
  ]);
  await page.waitForFunction(() => document.querySelector('#message').textContent === 'Uploaded 2 files.');
  await row(page, 'one.wav').waitFor();
  await row(page, 'two.txt').waitFor();
  assert.equal(await row(page, 'one.wav').locator('td.size').textContent(), '293 KB');
  assert.ok(fs.readFileSync(path.join(server.root, 'one.wav')).equals(one));
  assert.equal(fs.readFileSync(path.join(server.root, 'two.txt'), 'utf8'), 'second file');
  assert.equal(await page.locator('#progress-bar').evaluate((bar) => bar.value), 100);
  assert.equal(await page.locator('#progress').isHidden(), true);
});

test('the library list shows the arrivals', async ({ server }) => {
  const model = await until('the list model to settle', async () => {
    const r = await server.rows();
    return r.rows.includes('one.wav') && r.rows.includes('two.txt') && r.arriving.length === 0 ? r : null;
  });
  assert.deepEqual(model.arriving, []);
});

test('an upload never replaces a file and says so before sending it', async ({ page, server }) => {
  const uploads = [];
  const watch = (request) => {
    if (request.url().includes('/upload')) uploads.push(request.url());
  };
  page.on('request', watch);
  await page.setInputFiles('#file-input', [{ name: 'two.txt', mimeType: 'text/plain', buffer: Buffer.from('other') }]);
  await page.waitForFunction(() => document.querySelector('#message').className === 'error');
  page.off('request', watch);
  assert.equal(await message(page).textContent(), '"/two.txt" already exists');
  assert.deepEqual(uploads, []);
  assert.equal(fs.readFileSync(path.join(server.root, 'two.txt'), 'utf8'), 'second file');
});

test('sends each file as the request body, any name as it is', async ({ page, server }) => {
  const bodies = [];
  const watch = (request) => {
    if (request.url().includes('/upload')) bodies.push(request.headers()['content-type']);
  };
  page.on('request', watch);
  await page.setInputFiles('#file-input', [{ name: 'say "hi" & 100%.txt', mimeType: 'text/plain', buffer: Buffer.from('quoted') }]);
  await page.waitForFunction(() => document.querySelector('#message').textContent === 'Uploaded 1 file.');
  page.off('request', watch);
  assert.deepEqual(bodies, ['application/octet-stream']);
  assert.equal(fs.readFileSync(path.join(server.root, 'say "hi" & 100%.txt'), 'utf8'), 'quoted');
  await row(page, 'say "hi" & 100%.txt').waitFor();
});

test('a running upload can be cancelled and leaves nothing behind', async ({ page, server }) => {
  // A slow link, so the upload is still running when Cancel is pressed.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 256 * 1024,
  });
  const tmp = path.join(server.home, 'tmp');
  const partials = () => (fs.existsSync(tmp) ? fs.readdirSync(tmp).filter((n) => n.startsWith('.upload-')) : []);
  try {
    await page.setInputFiles('#file-input', [{ name: 'long take.wav', mimeType: 'audio/wav', buffer: Buffer.alloc(8 << 20, 3) }]);
    await page.locator('#cancel-upload').waitFor();
    await until('the upload to arrive at the server', async () => partials().length === 1);
    await page.click('#cancel-upload');
    await page.waitForFunction(() => document.querySelector('#message').textContent.startsWith('The upload was cancelled.'));
    assert.equal(await page.locator('#progress').isHidden(), true);
  } finally {
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await cdp.detach();
  }
  await until('the partial file to be removed', async () => partials().length === 0);
  assert.ok(!fs.existsSync(path.join(server.root, 'long take.wav')));
});

test('creates a folder', async ({ page, server }) => {
  await page.click('#new-folder');
  await page.fill('#name-input', 'Takes');
  await page.click('#name-ok');
  await row(page, 'Takes').waitFor();
  assert.ok(fs.statSync(path.join(server.root, 'Takes')).isDirectory());
  assert.equal(await message(page).textContent(), 'Created the folder “Takes”.');
  // Folders come first.
  const names = await page.locator('#items td.name a').allTextContents();
  assert.deepEqual(names, ['iTunes File Sharing', 'Takes', 'one.wav', 'say "hi" & 100%.txt', 'two.txt']);
});

test('renames a file and moves another into a folder', async ({ page, server }) => {
  await page.getByRole('button', { name: 'Rename or move one.wav' }).click();
  await page.fill('#name-input', 'first take.wav');
  await page.click('#name-ok');
  await row(page, 'first take.wav').waitFor();
  assert.ok(fs.existsSync(path.join(server.root, 'first take.wav')));
  assert.ok(!fs.existsSync(path.join(server.root, 'one.wav')));

  await page.getByRole('button', { name: 'Rename or move two.txt' }).click();
  await page.fill('#name-input', '/Takes/two.txt');
  await page.press('#name-input', 'Enter');
  await row(page, 'two.txt').waitFor({ state: 'detached' });
  assert.ok(fs.existsSync(path.join(server.root, 'Takes', 'two.txt')));
});

test('opens a folder and downloads a file', async ({ page }) => {
  await page.getByRole('link', { name: 'Takes', exact: true }).click();
  await page.waitForFunction(() => document.querySelector('#breadcrumb .current').textContent === 'Takes');
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('link', { name: 'two.txt', exact: true }).click(),
  ]);
  assert.equal(download.suggestedFilename(), 'two.txt');
  const saved = await download.path();
  assert.equal(fs.readFileSync(saved, 'utf8'), 'second file');
});

test('deletes a file after confirmation', async ({ page, server }) => {
  await page.getByRole('button', { name: 'Delete two.txt' }).click();
  await page.locator('#confirm-dialog').waitFor();
  assert.match(await page.locator('#confirm-text').textContent(), /Delete “two.txt”\?/);
  await page.click('#confirm-cancel');
  assert.ok(fs.existsSync(path.join(server.root, 'Takes', 'two.txt')));
  await page.getByRole('button', { name: 'Delete two.txt' }).click();
  await page.click('#confirm-ok');
  await row(page, 'two.txt').waitFor({ state: 'detached' });
  assert.ok(!fs.existsSync(path.join(server.root, 'Takes', 'two.txt')));
  assert.equal(await page.locator('#empty').isVisible(), true);
});

test('folders offer no Delete, files do', async ({ page }) => {
  await page.getByRole('link', { name: 'Library' }).click();
  await row(page, 'Takes').waitFor();
  for (const folder of ['Takes', 'iTunes File Sharing']) {
    assert.equal(await page.getByRole('button', { name: 'Delete ' + folder, exact: true }).count(), 0, folder);
    assert.equal(await page.getByRole('button', { name: 'Rename or move ' + folder, exact: true }).count(), 1, folder);
  }
  assert.equal(await page.getByRole('button', { name: 'Delete first take.wav', exact: true }).count(), 1);
});

test('on a phone the names keep the width of the screen', async ({ page }) => {
  const long = 'a rather long name for a take recorded late at night.wav';
  await page.evaluate(async (name) => {
    await fetch('/upload?path=%2F&name=' + encodeURIComponent(name), {
      method: 'POST', headers: { 'X-Sonabinder-Request': '1' }, body: 'x',
    });
  }, long);
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await page.click('#refresh');
    await row(page, long).waitFor();
    const cell = await row(page, long).locator('td.name').boundingBox();
    assert.ok(cell.width > 300, 'the name column is ' + cell.width + ' px wide');
    const link = await row(page, long).getByRole('link', { name: long, exact: true }).boundingBox();
    assert.ok(link.height < 60, 'the name takes ' + link.height + ' px in height');
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, 'the page is ' + overflow + ' px wider than the screen');
    assert.equal(await row(page, long).getByRole('button', { name: 'Delete ' + long }).isVisible(), true);
  } finally {
    await page.setViewportSize({ width: 1280, height: 720 });
  }
});

test('the page loads with no missing resource, its icon included', async ({ page }) => {
  const failures = [];
  const watch = (response) => {
    if (response.status() >= 400) failures.push(response.status() + ' ' + response.url());
  };
  page.on('response', watch);
  await page.reload();
  await row(page, 'Takes').waitFor();
  const icon = await page.evaluate(async () => {
    const r = await fetch('/favicon.ico');
    return { status: r.status, type: r.headers.get('Content-Type'), size: (await r.arrayBuffer()).byteLength };
  });
  page.off('response', watch);
  assert.deepEqual(failures, []);
  assert.equal(icon.status, 200);
  assert.equal(icon.type, 'image/x-icon');
  assert.ok(icon.size > 0);
});

test('uploads files dropped on the page', async ({ page, server }) => {
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['dropped bytes'], 'dropped.wav', { type: 'audio/wav' }));
    const zone = document.getElementById('drop-zone');
    for (const type of ['dragenter', 'dragover', 'drop'])
      zone.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  await row(page, 'dropped.wav').waitFor();
  assert.equal(fs.readFileSync(path.join(server.root, 'dropped.wav'), 'utf8'), 'dropped bytes');
});

// ---- running ----
async function main() {
  if (!serverBinary) throw new Error('usage: webdrive.mjs <webdrive_test_server>');
  const server = await Server.start(serverBinary);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sb-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    acceptDownloads: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  context.setDefaultTimeout(STEP_TIMEOUT);
  const page = context.pages()[0] || (await context.newPage());
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));

  let passed = 0;
  let failed = 0;
  for (const t of tests) {
    try {
      await t.fn({ page, server });
      assert.deepEqual(pageErrors, [], 'the page threw');
      passed++;
      console.log(`ok - ${t.name}`);
    } catch (e) {
      failed++;
      console.log(`FAILED - ${t.name}\n  ${String(e && e.stack ? e.stack : e).split('\n').join('\n  ')}`);
      pageErrors.length = 0;
    }
  }
  await context.close();
  await server.stop();
  fs.rmSync(profile, { recursive: true, force: true });
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

const watchdog = setTimeout(() => {
  console.log('the browser tests took too long');
  console.log(`0 passed, ${tests.length} failed`);
  process.exit(1);
}, TOTAL_TIMEOUT);

main()
  .then((code) => {
    clearTimeout(watchdog);
    process.exit(code);
  })
  .catch((e) => {
    clearTimeout(watchdog);
    console.log(String(e && e.stack ? e.stack : e));
    console.log(`0 passed, ${tests.length} failed`);
    process.exit(1);
  });
