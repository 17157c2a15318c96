#include "tools/korctl/ServePage.h"

namespace korctl {
namespace {

const char kHtml[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>korctl - printer fleet</title>
<link rel="stylesheet" href="/app.css">
<script src="/app.js" defer></script>
</head>
<body>
<header>
<h1>Printer fleet</h1>
<span id="connection" class="down">connecting</span>
</header>
<main>
<section>
<table id="fleet">
<thead><tr><th>KEY</th><th>LAN ADDRESS</th><th>PORT</th><th>FAMILY</th><th>HANDLE</th>
<th>ADAPTER</th><th>PORT NAME</th><th>NICKNAME</th><th>ON LINE</th><th>DSA</th></tr></thead>
<tbody></tbody>
</table>
</section>
<section>
<h2>Panels</h2>
<div id="panels"></div>
</section>
<section>
<h2>Alerts</h2>
<ul id="feed"></ul>
</section>
</main>
</body>
</html>
)";

const char kCss[] =
    R"(body { font-family: sans-serif; margin: 0; background: #f4f5f7; color: #1d2330; }
header { display: flex; align-items: center; gap: 1em; padding: 0.5em 1em;
         background: #1d2330; color: #fff; }
h1 { font-size: 1.3em; margin: 0; }
h2 { font-size: 1.1em; margin: 1em 0 0.4em; }
main { padding: 0 1em 1em; }
#connection { padding: 0.15em 0.6em; border-radius: 0.8em; font-size: 0.9em; }
#connection.up { background: #2e7d32; }
#connection.down { background: #c62828; }
table { border-collapse: collapse; width: 100%; background: #fff; margin-top: 1em;
        font-size: 0.9em; }
th, td { border: 1px solid #d0d4dc; padding: 0.3em 0.5em; text-align: left; }
th { background: #e3e6ec; }
tr.offline td { background: #ffcdd2; color: #8e0000; }
#panels { display: flex; flex-wrap: wrap; gap: 0.6em; }
.panel { background: #fff; border: 1px solid #d0d4dc; padding: 0.4em 0.6em; min-width: 14em; }
.panel pre { background: #102a12; color: #9cff8f; padding: 0.3em; margin: 0.3em 0; }
.panel.offline { border-color: #c62828; }
#feed { background: #fff; border: 1px solid #d0d4dc; min-height: 2em; max-height: 14em;
        overflow-y: auto; margin: 0; padding: 0.3em 0.6em; font-size: 0.9em; list-style: none;
        font-family: monospace; }
)";

const char kScript[] = R"('use strict';
// Every text from the fleet goes into the page as text (textContent), never as markup.
const rows = new Map();
const panels = new Map();

function hex(value, width) {
  return value === null || value === undefined ? '-' :
      '0x' + value.toString(16).padStart(width, '0');
}

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text;
  row.appendChild(td);
  return td;
}

function showOnLine(name, online, code) {
  const row = rows.get(name);
  if (row) {
    row.classList.toggle('offline', !online);
    row.cells[8].textContent = online ? 'yes' : 'no (' + code + ')';
  }
  const panel = panels.get(name);
  if (panel) {
    panel.box.classList.toggle('offline', !online);
  }
}

function showPanel(name, text, dsa) {
  const panel = panels.get(name);
  if (panel) {
    panel.text.textContent = text === null ? '-' : text;
    panel.dsa.textContent = 'DSA ' + hex(dsa, 6);
  }
  const row = rows.get(name);
  if (row) {
    row.cells[9].textContent = hex(dsa, 6);
  }
}

function addPrinter(p) {
  const row = document.createElement('tr');
  row.dataset.port = p.port_name;
  for (const text of [p.key, p.lan_address, String(p.port_number), p.family, String(p.handle),
                      p.adapter_name, p.port_name, p.nickname, '', '']) {
    cell(row, text);
  }
  document.querySelector('#fleet tbody').appendChild(row);
  rows.set(p.port_name, row);

  const box = document.createElement('div');
  box.className = 'panel';
  const title = document.createElement('strong');
  title.textContent = p.port_name;
  const text = document.createElement('pre');
  const dsa = document.createElement('div');
  box.append(title, text, dsa);
  document.getElementById('panels').appendChild(box);
  panels.set(p.port_name, {box, text, dsa});

  showOnLine(p.port_name, p.online, p.online_code);
  showPanel(p.port_name, null, p.dsa);
  fetch('/api/v1/printers/' + encodeURIComponent(p.port_name))
      .then((r) => r.json())
      .then((s) => showPanel(p.port_name, s.panel, s.dsa));
}

function addAlert(a) {
  const item = document.createElement('li');
  item.className = 'alert';
  item.textContent = new Date().toLocaleTimeString() + '  ' + a.port_name + '  alert ' +
      hex(a.alert, 8);
  const feed = document.getElementById('feed');
  feed.insertBefore(item, feed.firstChild);
  // A page left open for days keeps the newest alerts only.
  while (feed.children.length > 500) {
    feed.lastChild.remove();
  }
}

function listen() {
  const indicator = document.getElementById('connection');
  const events = new EventSource('/api/v1/events');
  events.onopen = () => {
    indicator.textContent = 'live';
    indicator.className = 'up';
  };
  events.onerror = () => {
    indicator.textContent = 'reconnecting';
    indicator.className = 'down';
  };
  events.addEventListener('alert', (e) => addAlert(JSON.parse(e.data)));
  events.addEventListener('printer', (e) => {
    const p = JSON.parse(e.data);
    showOnLine(p.port_name, p.online, p.online_code);
    showPanel(p.port_name, p.panel, p.dsa);
  });
}

fetch('/api/v1/printers')
    .then((r) => r.json())
    .then((doc) => {
      doc.printers.forEach(addPrinter);
      document.body.dataset.loaded = 'yes';
    });
listen();
)";

}  // namespace

const std::vector<PageFile>& PageFiles() {
    static const std::vector<PageFile> files{
        {"/", "text/html; charset=utf-8", kHtml},
        {"/app.css", "text/css; charset=utf-8", kCss},
        {"/app.js", "text/javascript; charset=utf-8", kScript},
    };
    return files;
}

}  // namespace korctl
