'use strict';

// The Sonabinder WiFi Drive page. Every request that changes files carries the
// X-Sonabinder-Request header: the server refuses changes from anywhere else.
(() => {
  const REQUEST_HEADER = 'X-Sonabinder-Request';
  const $ = (id) => document.getElementById(id);

  let currentPath = '/';
  let busy = false;

  // ---- paths ----
  const join = (folder, name) => (folder === '/' ? '' : folder) + '/' + name;
  const parentOf = (path) => {
    const i = path.lastIndexOf('/');
    return i <= 0 ? '/' : path.slice(0, i);
  };
  const nameOf = (path) => path.slice(path.lastIndexOf('/') + 1);
  const pathFromHash = () => {
    try {
      const p = decodeURIComponent(location.hash.slice(1));
      return p.startsWith('/') ? p : '/';
    } catch (e) {
      return '/';
    }
  };

  // ---- texts ----
  const formatSize = (bytes) => {
    if (bytes < 1024) return bytes + (bytes === 1 ? ' byte' : ' bytes');
    const units = ['KB', 'MB', 'GB', 'TB'];
    let v = bytes / 1024;
    let u = 0;
    while (v >= 1024 && u < units.length - 1) {
      v /= 1024;
      u++;
    }
    return (v >= 10 ? v.toFixed(0) : v.toFixed(1)) + ' ' + units[u];
  };
  const formatCount = (n) => (n === 0 ? 'empty' : n === 1 ? '1 item' : n + ' items');
  const formatDate = (seconds) => (seconds ? new Date(seconds * 1000).toLocaleString() : '');

  function showMessage(text, kind) {
    const m = $('message');
    m.textContent = text || '';
    m.className = text ? kind || 'info' : '';
  }

  // ---- requests ----
  async function readAnswer(response) {
    let body = null;
    try {
      body = await response.json();
    } catch (e) {
      body = null;
    }
    if (!response.ok) {
      const text = body && body.error ? body.error : 'The server answered ' + response.status;
      throw new Error(text);
    }
    return body;
  }

  async function command(route, body) {
    let response;
    try {
      response = await fetch(route, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', [REQUEST_HEADER]: '1' },
        body: JSON.stringify(body),
      });
    } catch (e) {
      throw new Error('The WiFi Drive cannot be reached. Is Sonabinder still running with the WiFi Drive on?');
    }
    return readAnswer(response);
  }

  async function list(path) {
    let response;
    try {
      response = await fetch('/list?path=' + encodeURIComponent(path), { cache: 'no-store' });
    } catch (e) {
      throw new Error('The WiFi Drive cannot be reached. Is Sonabinder still running with the WiFi Drive on?');
    }
    return readAnswer(response);
  }

  // ---- listing ----
  function renderBreadcrumb(path) {
    const nav = $('breadcrumb');
    nav.replaceChildren();
    const parts = path.split('/').filter(Boolean);
    const crumbs = [{ name: 'Library', path: '/' }];
    parts.forEach((part, i) => crumbs.push({ name: part, path: '/' + parts.slice(0, i + 1).join('/') }));
    crumbs.forEach((crumb, i) => {
      if (i > 0) {
        const sep = document.createElement('span');
        sep.className = 'separator';
        sep.textContent = '›';
        nav.append(sep);
      }
      if (i === crumbs.length - 1) {
        const span = document.createElement('span');
        span.className = 'current';
        span.textContent = crumb.name;
        span.setAttribute('aria-current', 'page');
        nav.append(span);
      } else {
        const a = document.createElement('a');
        a.href = '#' + encodeURIComponent(crumb.path);
        a.textContent = crumb.name;
        nav.append(a);
      }
    });
  }

  function actionButton(label, title, handler) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'small';
    b.textContent = label;
    b.setAttribute('aria-label', title);
    b.addEventListener('click', handler);
    return b;
  }

  function renderItems(items) {
    const body = $('items');
    body.replaceChildren();
    for (const item of items) {
      const tr = document.createElement('tr');
      tr.className = item.folder ? 'folder' : 'file';
      tr.dataset.path = item.path;

      const name = document.createElement('td');
      name.className = 'name';
      const icon = document.createElement('span');
      icon.className = item.folder ? 'icon folder' : 'icon file';
      icon.setAttribute('aria-hidden', 'true');
      const link = document.createElement('a');
      link.textContent = item.name;
      if (item.folder) {
        link.href = '#' + encodeURIComponent(item.path);
        link.title = 'Open ' + item.name;
      } else {
        link.href = '/download?path=' + encodeURIComponent(item.path);
        link.setAttribute('download', item.name);
        link.title = 'Download ' + item.name;
      }
      name.append(icon, link);

      const size = document.createElement('td');
      size.className = 'size';
      size.textContent = item.folder ? formatCount(item.count) : formatSize(item.size);

      const date = document.createElement('td');
      date.className = 'date';
      date.textContent = formatDate(item.modified);

      const actions = document.createElement('td');
      actions.className = 'actions';
      actions.append(actionButton('Rename / Move', 'Rename or move ' + item.name, () => renameItem(item)));
      // Folders are never deleted from here.
      if (!item.folder) actions.append(actionButton('Delete', 'Delete ' + item.name, () => deleteItem(item)));
      tr.append(name, size, date, actions);
      body.append(tr);
    }
    $('empty').hidden = items.length > 0;
    $('listing').hidden = items.length === 0;
  }

  async function refresh() {
    try {
      const answer = await list(currentPath);
      currentPath = answer.path;
      renderBreadcrumb(currentPath);
      renderItems(answer.items);
      document.title = (currentPath === '/' ? 'Library' : nameOf(currentPath)) + ' – Sonabinder WiFi Drive';
    } catch (e) {
      renderBreadcrumb(currentPath);
      showMessage(e.message, 'error');
    }
  }

  function openPath(path) {
    currentPath = path;
    showMessage('');
    refresh();
  }

  // ---- dialogs ----
  function askName(title, label, initial) {
    return new Promise((resolve) => {
      const dialog = $('name-dialog');
      const input = $('name-input');
      $('name-title').textContent = title;
      $('name-label').textContent = label;
      input.value = initial;
      const finish = (value) => {
        dialog.close();
        cleanup();
        resolve(value);
      };
      const ok = () => finish(input.value.trim());
      const cancel = () => finish(null);
      const key = (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          ok();
        }
      };
      const cleanup = () => {
        $('name-ok').removeEventListener('click', ok);
        $('name-cancel').removeEventListener('click', cancel);
        dialog.removeEventListener('cancel', cancel);
        input.removeEventListener('keydown', key);
      };
      $('name-ok').addEventListener('click', ok);
      $('name-cancel').addEventListener('click', cancel);
      dialog.addEventListener('cancel', cancel);
      input.addEventListener('keydown', key);
      dialog.showModal();
      input.focus();
      const dot = initial.lastIndexOf('.');
      const slash = initial.lastIndexOf('/');
      input.setSelectionRange(slash + 1, dot > slash + 1 ? dot : initial.length);
    });
  }

  function confirmDelete(text) {
    return new Promise((resolve) => {
      const dialog = $('confirm-dialog');
      $('confirm-text').textContent = text;
      const finish = (value) => {
        dialog.close();
        $('confirm-ok').removeEventListener('click', yes);
        $('confirm-cancel').removeEventListener('click', no);
        dialog.removeEventListener('cancel', no);
        resolve(value);
      };
      const yes = () => finish(true);
      const no = () => finish(false);
      $('confirm-ok').addEventListener('click', yes);
      $('confirm-cancel').addEventListener('click', no);
      dialog.addEventListener('cancel', no);
      dialog.showModal();
      $('confirm-cancel').focus();
    });
  }

  // ---- actions ----
  async function newFolder() {
    const name = await askName('New folder', 'Name of the new folder in ' + (currentPath === '/' ? 'Library' : nameOf(currentPath)), 'New Folder');
    if (!name) return;
    if (name.includes('/')) return showMessage('A folder name cannot contain “/”.', 'error');
    try {
      await command('/create', { path: join(currentPath, name) });
      showMessage('Created the folder “' + name + '”.');
    } catch (e) {
      showMessage(e.message, 'error');
    }
    refresh();
  }

  async function renameItem(item) {
    const target = await askName('Rename or move', 'New name, or a path from the library to move it (e.g. /Folder/' + item.name + ')', item.name);
    if (!target || target === item.name) return;
    const newPath = target.startsWith('/') ? target : join(parentOf(item.path), target);
    try {
      const answer = await command('/move', { oldPath: item.path, newPath });
      showMessage('Moved “' + item.name + '” to “' + answer.path + '”.');
    } catch (e) {
      showMessage(e.message, 'error');
    }
    refresh();
  }

  async function deleteItem(item) {
    const sure = await confirmDelete('Delete “' + item.name + '”? This cannot be undone.');
    if (!sure) return;
    try {
      await command('/delete', { path: item.path });
      showMessage('Deleted “' + item.name + '”.');
    } catch (e) {
      showMessage(e.message, 'error');
    }
    refresh();
  }

  // ---- uploads ----
  // The running upload's request, so Cancel can stop it; null when none runs.
  let running = null;

  // Sends the file itself as the body, its name and folder as parameters.
  function uploadOne(file, folder, sentBefore, total) {
    return new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      running = xhr;
      xhr.open('POST', '/upload?path=' + encodeURIComponent(folder) + '&name=' + encodeURIComponent(file.name));
      xhr.setRequestHeader(REQUEST_HEADER, '1');
      xhr.setRequestHeader('Content-Type', 'application/octet-stream');
      xhr.upload.addEventListener('progress', (e) => {
        if (e.lengthComputable) setProgress(sentBefore + Math.min(e.loaded, file.size), total, file.name);
      });
      xhr.addEventListener('load', () => {
        let body = null;
        try {
          body = JSON.parse(xhr.responseText);
        } catch (e) {
          body = null;
        }
        if (xhr.status >= 200 && xhr.status < 300) resolve({ ok: true });
        else resolve({ ok: false, message: body && body.error ? body.error : 'Uploading “' + file.name + '” failed (' + xhr.status + ').' });
      });
      xhr.addEventListener('error', () => resolve({ ok: false, message: 'Uploading “' + file.name + '” was interrupted.' }));
      xhr.addEventListener('abort', () => resolve({ ok: false, cancelled: true }));
      xhr.addEventListener('loadend', () => {
        if (running === xhr) running = null;
      });
      xhr.send(file);
    });
  }

  function setProgress(sent, total, name) {
    const percent = total > 0 ? Math.round((sent / total) * 100) : 100;
    $('progress-bar').value = percent;
    $('progress-text').textContent = (name ? name + ' – ' : '') + percent + ' %';
  }

  // The names in a folder now; null when it cannot be listed (the server then decides).
  async function namesIn(folder) {
    try {
      const answer = await list(folder);
      return new Set(answer.items.map((item) => item.name));
    } catch (e) {
      return null;
    }
  }

  async function upload(files) {
    files = Array.from(files || []).filter((f) => f.name);
    if (files.length === 0) return;
    if (busy) return showMessage('An upload is still running.', 'error');
    busy = true;
    const folder = currentPath;
    const problems = [];
    // A name that is taken is refused here, before anything is sent.
    const existing = await namesIn(folder);
    if (existing) {
      files = files.filter((f) => {
        if (!existing.has(f.name)) return true;
        problems.push('"' + join(folder, f.name) + '" already exists');
        return false;
      });
    }
    const total = files.reduce((sum, f) => sum + f.size, 0);
    $('progress').hidden = files.length === 0;
    setProgress(0, total, '');
    let sent = 0;
    let done = 0;
    let cancelled = false;
    for (const file of files) {
      const result = await uploadOne(file, folder, sent, total);
      if (result.cancelled) {
        cancelled = true;
        break;
      }
      sent += file.size;
      setProgress(sent, total, file.name);
      if (result.ok) done++;
      else problems.push(result.message);
    }
    busy = false;
    $('progress').hidden = true;
    if (cancelled) showMessage('The upload was cancelled.' + (done ? ' Uploaded ' + (done === 1 ? '1 file' : done + ' files') + ' before.' : ''), 'error');
    else if (problems.length) showMessage(problems.join(' '), 'error');
    else showMessage('Uploaded ' + (done === 1 ? '1 file.' : done + ' files.'));
    if (folder === currentPath) refresh();
  }

  function cancelUpload() {
    if (running) running.abort();
  }

  // ---- wiring ----
  function wire() {
    $('upload').addEventListener('click', () => $('file-input').click());
    $('file-input').addEventListener('change', (e) => {
      upload(e.target.files);
      e.target.value = '';
    });
    $('cancel-upload').addEventListener('click', cancelUpload);
    $('new-folder').addEventListener('click', newFolder);
    $('refresh').addEventListener('click', () => refresh());

    const zone = $('drop-zone');
    let depth = 0;
    const hasFiles = (e) => e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
    zone.addEventListener('dragenter', (e) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      depth++;
      zone.classList.add('dragging');
    });
    zone.addEventListener('dragover', (e) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
    });
    zone.addEventListener('dragleave', () => {
      depth = Math.max(0, depth - 1);
      if (depth === 0) zone.classList.remove('dragging');
    });
    zone.addEventListener('drop', (e) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      depth = 0;
      zone.classList.remove('dragging');
      upload(e.dataTransfer.files);
    });

    window.addEventListener('hashchange', () => openPath(pathFromHash()));
    openPath(pathFromHash());
  }

  wire();
})();
