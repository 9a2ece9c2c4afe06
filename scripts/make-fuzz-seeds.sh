#!/usr/bin/env bash
# Makes the fuzz targets' seed inputs with real tools (ffmpeg, Python's zipfile,
# plistlib and http.client) into DIR/<target>/. Cheap; run before every fuzzing run.
set -euo pipefail
out=${1:?usage: make-fuzz-seeds.sh DIR}
mkdir -p "$out"/{audio,midi,zip,plist,url,names,web,clipstore,cloud,nodelist,pasteboard,setups,settings,handover,capture,midiplay,normalize}_fuzz

# Audio: a short tone in every container the reader is asked about. The first byte
# of each seed is the index of its extension in the target's list.
exts=(wav aif caf mp3 m4a flac ogg aac opus wma)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for i in "${!exts[@]}"; do
  ext=${exts[$i]}
  for ch in 1 2; do
    if ffmpeg -loglevel error -nostdin -y -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.05" \
        -ac "$ch" "$tmp/tone.$ext" 2>/dev/null; then
      { printf "\\x$(printf %02x "$i")"; cat "$tmp/tone.$ext"; } > "$out/audio_fuzz/tone-$ch.$ext"
    fi
  done
done
# A float WAV and an 8-bit one as well.
ffmpeg -loglevel error -nostdin -y -f lavfi -i "sine=duration=0.02" -c:a pcm_f32le "$tmp/f.wav"
{ printf '\x00'; cat "$tmp/f.wav"; } > "$out/audio_fuzz/float.wav"
ffmpeg -loglevel error -nostdin -y -f lavfi -i "sine=duration=0.02" -c:a pcm_u8 "$tmp/u8.wav"
{ printf '\x00'; cat "$tmp/u8.wav"; } > "$out/audio_fuzz/u8.wav"

python3 - "$out" <<'PY'
import http.client, io, os, plistlib, struct, sys, zipfile
out = sys.argv[1]
def put(target, name, data):
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())

# MIDI: standard MIDI files of formats 0 and 1 (tempo, names, notes, running status).
def vlq(n):
    b = [n & 0x7F]
    n >>= 7
    while n:
        b.insert(0, 0x80 | (n & 0x7F)); n >>= 7
    return bytes(b)
def track(events):
    body = b"".join(vlq(d) + e for d, e in events) + b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body
def smf(fmt, tracks, division=480):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)
notes = [(0, b"\x90\x3c\x64"), (480, b"\x80\x3c\x40"), (0, b"\x91\x40\x7f"), (240, b"\x40\x00"), (0, b"\xb0\x07\x64")]
tempo = [(0, b"\xff\x51\x03\x07\xa1\x20"), (0, b"\xff\x58\x04\x04\x02\x18\x08"), (960, b"\xff\x51\x03\x0f\x42\x40")]
put("midi_fuzz", "format0.mid", smf(0, [track(tempo[:1] + [(0, b"\xff\x03\x04Lead")] + notes)]))
put("midi_fuzz", "format1.mid", smf(1, [track(tempo), track([(0, b"\xff\x03\x04Bass")] + notes), track(notes + [(0, b"\xf0\x03\x7e\x7f\xf7")])]))
put("midi_fuzz", "smpte.mid", smf(0, [track(notes)], division=0xE728))
# The player takes the same files, and crowds: more notes at one instant than the
# synthesiser has voices, in one track and in many.
for name in ("format0.mid", "format1.mid", "smpte.mid"):
    put("midiplay_fuzz", name, open(os.path.join(out, "midi_fuzz", name), "rb").read())
put("midiplay_fuzz", "crowd.mid", smf(0, [track([(0, b"\x90\x3c\x64")] + [(0, bytes([36 + k % 60, 100])) for k in range(1, 600)])]))
put("midiplay_fuzz", "tracks.mid", smf(1, [track([(0, bytes([0x90 | t % 16, 36 + t % 60, 100]))]) for t in range(200)]))

# Normalise: little-endian floats with NaN, the infinities, the least positive
# float, and plain samples.
put("normalize_fuzz", "odd.f32", struct.pack("<8f", 0.25, float("inf"), -0.5, float("nan"), -float("inf"), 1e-45, 0.0, 0.125))
put("normalize_fuzz", "tiny.f32", struct.pack("<4f", 1e-45, -1e-45, 1e-44, 0.0))

# Zip: plain, compressed, folders, nested names, and the unsafe shapes an unzip must skip.
def zipped(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = method
            if mode:
                info.create_system = 3
                info.external_attr = mode << 16
            z.writestr(info, data)
    return buf.getvalue()
put("zip_fuzz", "plain.zip", zipped([("a.wav", b"RIFF....WAVE", 0), ("Drums/kick.wav", b"kick" * 8, 0), ("Empty/", b"", 0o40755)]))
put("zip_fuzz", "stored.zip", zipped([("notes.txt", b"hello", 0)], zipfile.ZIP_STORED))
put("zip_fuzz", "unsafe.zip", zipped([("../evil.txt", b"x", 0), ("/abs.txt", b"x", 0), ("a/../../up.txt", b"x", 0),
                                        ("link", b"../outside", 0o120777), ("link/through.txt", b"x", 0)]))

# Property lists: binary and XML of every kind; a keyed archive; a defaults file.
import datetime
sample = {"bool": True, "int": -42, "big": 1 << 40, "real": 0.25, "string": "Gr\u00fc\u00dfe \u25ba",
          "date": datetime.datetime(2020, 5, 17, 12, 0, 0), "data": b"\x00\x01\xff",
          "array": [1, "two", {"three": 3.0}], "dict": {"nested": []}, "SortMode": 2}
put("plist_fuzz", "sample.bplist", plistlib.dumps(sample, fmt=plistlib.FMT_BINARY))
put("plist_fuzz", "sample.xml", plistlib.dumps(sample, fmt=plistlib.FMT_XML))
shared = ["same", "same"]
put("plist_fuzz", "shared.bplist", plistlib.dumps({"a": shared, "b": shared, "k": "same"}, fmt=plistlib.FMT_BINARY))
U = plistlib.UID
archive = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": U(1)},
           "$objects": ["$null",
                        {"NS.keys": [U(2), U(3)], "NS.objects": [U(4), U(5)], "$class": U(7)},
                        "name", "when", "Kick", {"NS.time": 600000000.0, "$class": U(6)},
                        {"$classname": "NSDate", "$classes": ["NSDate", "NSObject"]},
                        {"$classname": "NSDictionary", "$classes": ["NSDictionary", "NSObject"]}]}
put("plist_fuzz", "archive.bplist", plistlib.dumps(archive, fmt=plistlib.FMT_BINARY))

# URLs the application routes, and names from outside.
for i, u in enumerate(["sonabinder.show:///Drums/kick.wav", "sonabindercmd://addFromPaste?My%20Song.wav",
                       "sonabinder.import://host:8080/path/a%2Fb?ret=app#frag", "file:///tmp/x.wav",
                       "https://user@example.com/a?b=c", "x:", "sonabindercmd://addFromPaste?..%2F..%2Fetc"]):
    put("url_fuzz", "url%d.txt" % i, u)
for i, n in enumerate(["Kick.wav", "../../etc/passwd", "a/./b/../c", "/abs/path", "..", ".", "caf\xe9",
                       "in/b", "out/secret", "loop/x", "a\x00b", "Gr\u00fc\u00dfe/\u25ba.txt"]):
    put("names_fuzz", "name%d.txt" % i, n.encode("latin-1") if n == "caf\xe9" else n.encode())

# Web requests for every route, formatted by http.client.
class Capture:
    def __init__(self): self.data = b""
    def sendall(self, b): self.data += bytes(b)
    def close(self): pass
def request(method, path, body=None, headers=None):
    c = http.client.HTTPConnection("localhost")
    cap = Capture(); c.sock = cap
    c.request(method, path, body=body, headers=headers or {})
    return cap.data
page = {"X-Sonabinder-Request": "1", "Content-Type": "application/json"}
put("web_fuzz", "index.http", request("GET", "/"))
put("web_fuzz", "app.http", request("GET", "/app.js"))
put("web_fuzz", "list.http", request("GET", "/list?path=/Drums"))
put("web_fuzz", "download.http", request("GET", "/download?path=/a.wav"))
put("web_fuzz", "move.http", request("POST", "/move", '{"oldPath":"/a.wav","newPath":"/Drums/b.wav"}', page))
put("web_fuzz", "delete.http", request("POST", "/delete", '{"path":"/Drums/kick.wav"}', page))
put("web_fuzz", "create.http", request("POST", "/create", '{"path":"/New"}', page))
put("web_fuzz", "escape.http", request("POST", "/move", '{"oldPath":"/out/secret.txt","newPath":"/s.txt"}', page))
boundary = "sbfuzzboundary"
body = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"up.wav\"\r\n"
        "Content-Type: audio/wav\r\n\r\nRIFF\r\n--%s--\r\n" % (boundary, boundary))
put("web_fuzz", "upload.http", request("POST", "/upload?path=/Drums", body,
    {"X-Sonabinder-Request": "1", "Content-Type": "multipart/form-data; boundary=" + boundary}))

# Clip store records, naming the files the target lays out beside them.
import json
for i, (f, date) in enumerate([("take.wav", "2026-01-01 10:00:00"), ("../outside.wav", "2026-01-01 10:00:00"),
                               ("link.wav", "4328-01-02 03:04:05"), ("pipe.wav", ""), ("sub/deep.wav", "x")]):
    put("clipstore_fuzz", "record%d.json" % i, json.dumps({"name": "Take %d" % i, "rate": 44100, "bits": 16,
        "channels": 2, "date": date, "file": f, "metadata": {"tempo": 0, "sender": "Sonabinder"}}))

# Cloud folder listings: folders, files, deleted entries, pages that go on.
entry = lambda tag, name, **kw: dict({".tag": tag, "name": name, "path_lower": "/" + name.lower(),
                                      "path_display": "/" + name}, **kw)
put("cloud_fuzz", "page.json", json.dumps({"entries": [entry("folder", "Drums"),
    entry("file", "kick.wav", size=1234, client_modified="2020-05-17T12:00:00Z"),
    entry("file", "far.wav", size=1, client_modified="9999-12-31T23:59:59Z"), entry("deleted", "..")],
    "cursor": "AAE-cursor", "has_more": True}))
put("cloud_fuzz", "last.json", json.dumps({"entries": [entry("file", "caf\u00e9 \u266b.m4a", size=7)], "cursor": "c",
                                            "has_more": False}))
put("cloud_fuzz", "error.json", json.dumps({"error_summary": "path/not_found/..", "error": {".tag": "path"}}))

# The maker's node list.
put("nodelist_fuzz", "nodes.json", json.dumps([
    {"name": "Synth", "type": "aurg", "subtype": "syn1", "manufacturer": "Tbnx", "icon": "icons/synth.png",
     "url": "https://apps.example/synth"},
    {"name": "Echo", "type": "aurx", "subtype": "ech1", "manufacturer": "Tbnx", "icon": "../secret.png",
     "url": "https://apps.example/echo"},
    {"name": "Bad", "type": "xxxx", "subtype": "a", "manufacturer": "b", "url": "http://x"}]))

# URI lists as file managers offer them.
put("pasteboard_fuzz", "one.txt", "file:///home/u/take.wav\r\n")
put("pasteboard_fuzz", "many.txt", "# copied\r\nfile:///tmp/pipe.wav\r\nfile://localhost/a%20b/link.wav\r\n"
                                    "https://example.com/x.wav\r\nfile:///tmp/folder.wav\n")

# A saved set-up: four slots, two generators (type 'aurg', device byte order) and two empty.
def desc(t, s, m): return struct.pack("<5I", t, s, m, 0, 0)
aurg = int.from_bytes(b"aurg", "big")
U = plistlib.UID
setup = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": U(1)},
         "$objects": ["$null", {"NS.objects": [U(2), U(0), U(3), U(0)], "$class": U(4)},
                      desc(aurg, 1, 2), desc(aurg, 3, 4),
                      {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]}]}
put("setups_fuzz", "setup.bplist", plistlib.dumps(setup, fmt=plistlib.FMT_BINARY))

# Preferences with every stored setting, in and out of range.
prefs = {"SortMode": 2, "AutoPlayNext": True, "SnapBpm": 120.0, "recording.format": 3, "recording.channels": 2,
         "recording.samplerate": 48000, "recording.normalize": True,
         "ConverterFormat": {"format": 4, "channels": 1, "stereomono": 2, "bits": 24, "samplerate": 96000,
                             "bitrate": 256000}}
put("settings_fuzz", "prefs.bplist", plistlib.dumps(prefs, fmt=plistlib.FMT_BINARY))
wild = dict(prefs, SortMode=2147483647, SnapBpm=1e300, **{"recording.format": -5})
wild["ConverterFormat"] = {"format": 99, "channels": 7, "samplerate": 1 << 40}
put("settings_fuzz", "wild.bplist", plistlib.dumps(wild, fmt=plistlib.FMT_BINARY))

# URLs handed over, then the handing program.
for i, u in enumerate(["sonabindercmd://addFromPaste?My%20Song.wav\ncom.maker.recorder",
                       "sonabindercmd://addFromPaste?..wav\n", "sonabindercmd://addFromPaste?.hidden\n",
                       "file:///tmp/" + "n" * 300 + ".wav\ncom.maker." + "a" * 250,
                       "https://example.com/files/..%2F..%2Fsong.wav\ncom.evil..",]):
    put("handover_fuzz", "url%d.txt" % i, u)

# Responses the download capture sees: URL, Content-Type, Content-Disposition, final URL.
for i, r in enumerate(["https://example.com/a/take.wav\naudio/wav\n\n",
                       "https://example.com/get?id=1\napplication/octet-stream\nattachment; filename=\"../../x.mp3\"\n"
                       "https://cdn.example.com/x.mp3",
                       "https://example.com/dl\napplication/zip\nattachment; filename*=UTF-8''caf%C3%A9%2F...zip\n",
                       "https://example.com/...\ntext/html\n\n"]):
    put("capture_fuzz", "response%d.txt" % i, r)
PY

# The regression fixtures of the ordinary tests seed the targets they belong to.
fixtures="$(dirname "$0")/../tests/fixtures"
for f in "$fixtures"/*.bplist "$fixtures"/*.plist; do [ -e "$f" ] && cp "$f" "$out/plist_fuzz/"; done
for f in "$fixtures"/*.mid; do [ -e "$f" ] && cp "$f" "$out/midi_fuzz/"; done
for f in "$fixtures"/*.zip; do [ -e "$f" ] && cp "$f" "$out/zip_fuzz/"; done
exit 0
