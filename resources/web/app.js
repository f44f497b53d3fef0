// The web view's pages: live cards over a WebSocket (reconnecting by
// itself), lost connections, history graphs and report downloads.
'use strict';
const cards = new Map();
const readings = new Map();

function fixed(value, decimals) {
  return value === null || value === undefined ? '----' : Number(value).toFixed(decimals);
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function card(reading) {
  let c = cards.get(reading.id);
  if (c) return c;
  c = el('div', 'card');
  c.dataset.id = reading.id;
  c.append(el('h3', 'name'), el('div', 'pv'), el('div', 'sv'));
  const outs = el('div', 'row outs');
  outs.append(el('span', 'out1'), el('span', 'out2'));
  const lamps = el('div', 'row lamps');
  for (const n of ['EV1', 'EV2', 'EV3']) lamps.append(el('span', 'lamp ' + n.toLowerCase(), n));
  const states = el('div', 'row states');
  for (const n of ['RUN', 'PRG', 'AT']) states.append(el('span', 'lamp state ' + n.toLowerCase(), n));
  c.append(outs, lamps, states, el('div', 'lost'));
  cards.set(reading.id, c);
  const list = document.getElementById('cards');
  list.append(c);
  return c;
}

function show(reading) {
  readings.set(reading.id, reading);
  const c = card(reading);
  c.querySelector('.name').textContent = reading.name;
  c.querySelector('.pv').textContent = 'PV ' + fixed(reading.pv, reading.decimals);
  c.querySelector('.sv').textContent = 'SV ' + fixed(reading.sv, reading.decimals);
  c.querySelector('.out1').textContent = 'OUT1 ' + fixed(reading.out1, 1) + ' %';
  c.querySelector('.out2').textContent = 'OUT2 ' + fixed(reading.out2, 1) + ' %';
  c.querySelector('.ev1').classList.toggle('on', reading.ev1);
  c.querySelector('.ev2').classList.toggle('on', reading.ev2);
  c.querySelector('.ev3').classList.toggle('on', reading.ev3);
  c.querySelector('.run').classList.toggle('on', reading.run);
  c.querySelector('.prg').classList.toggle('on', reading.prg);
  c.querySelector('.at').classList.toggle('on', reading.at);
  c.querySelector('.lost').textContent = reading.lost ? '*** lost connection ***' : '';
  c.classList.toggle('is-lost', reading.lost);
  showLost();
}

// Event outputs on and lost connections, as the live readings say.
function showLost() {
  const list = document.getElementById('lostList');
  list.replaceChildren();
  for (const r of readings.values()) {
    if (r.lost) { list.append(el('li', 'alarm', r.name + ': *** lost connection ***')); continue; }
    for (const n of [1, 2, 3]) if (r['ev' + n]) list.append(el('li', 'alarm', r.name + ': EV' + n + ' on'));
  }
  if (!list.children.length) list.append(el('li', '', 'None'));
}

async function usageLog() {
  const response = await fetch('/api/log');
  if (!response.ok) return;
  const body = document.querySelector('#logTable tbody');
  body.replaceChildren();
  for (const line of await response.json()) {
    const row = el('tr');
    for (const text of [line.time.replace('T', ' '), line.controller, line.detail, line.event]) row.append(el('td', '', text));
    body.append(row);
  }
}

function connect() {
  const link = document.getElementById('link');
  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/api/live');
  ws.onopen = () => { link.textContent = 'Live'; };
  ws.onmessage = (event) => { for (const r of JSON.parse(event.data)) show(r); };
  ws.onclose = (event) => {
    link.textContent = 'Reconnecting…';
    if (event.code === 1008) { location.href = '/login'; return; }
    setTimeout(connect, 2000);
  };
}

function localInput(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate()) + 'T' +
         pad(date.getHours()) + ':' + pad(date.getMinutes()) + ':' + pad(date.getSeconds());
}

function isoOf(input) {
  const v = input.value;
  return v.length === 16 ? v + ':00' : v;
}

function page() {
  const name = (location.hash || '#monitor').slice(1);
  for (const s of document.querySelectorAll('.page')) s.hidden = s.id !== name;
  for (const a of document.querySelectorAll('nav a')) a.classList.toggle('active', a.dataset.page === name);
  if (name === 'station') station();
  if (name === 'alarms') usageLog();
}

async function station() {
  const facts = document.getElementById('stationFacts');
  const response = await fetch('/api/station');
  if (!response.ok) return;
  const data = await response.json();
  facts.replaceChildren();
  for (const [k, v] of Object.entries(data)) facts.append(el('dt', '', k), el('dd', '', String(v)));
}

async function setUp() {
  const now = new Date();
  const hourAgo = new Date(now.getTime() - 3600 * 1000);
  for (const id of ['graphFrom', 'reportFrom']) document.getElementById(id).value = localInput(hourAgo);
  for (const id of ['graphTo', 'reportTo']) document.getElementById(id).value = localInput(now);
  const profiles = await (await fetch('/api/profiles')).json();
  const select = document.getElementById('graphProfile');
  for (const p of profiles) select.append(el('option', '', p));
  const controllers = await (await fetch('/api/controllers')).json();
  const reportSelect = document.getElementById('reportController');
  for (const c of controllers) reportSelect.append(el('option', '', c.name));
  document.getElementById('graphForm').addEventListener('submit', async (event) => {
    event.preventDefault();
    const q = new URLSearchParams({ profile: select.value, from: isoOf(document.getElementById('graphFrom')),
                                    to: isoOf(document.getElementById('graphTo')),
                                    width: Math.max(200, Math.min(1600, document.querySelector('main').clientWidth - 16)),
                                    height: 400 });
    const response = await fetch('/api/graph.png?' + q);
    const error = document.getElementById('graphError');
    if (!response.ok) { error.textContent = (await response.json()).error; return; }
    error.textContent = '';
    const picture = document.getElementById('graphPicture');
    if (picture.src) URL.revokeObjectURL(picture.src);
    picture.src = URL.createObjectURL(await response.blob());
  });
  document.getElementById('reportForm').addEventListener('submit', (event) => {
    event.preventDefault();
    const q = new URLSearchParams({ controller: reportSelect.value, from: isoOf(document.getElementById('reportFrom')),
                                    to: isoOf(document.getElementById('reportTo')),
                                    period: document.getElementById('reportPeriod').value });
    const a = document.getElementById('reportLink');
    a.href = '/api/report.' + document.getElementById('reportKind').value + '?' + q;
    a.click();
  });
}

window.addEventListener('hashchange', page);
page();
connect();
setUp();
