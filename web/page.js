// The page around the quilt: settings from the form and the address's hash,
// the run loop, the drawing and the downloads. Every generation, count and
// file comes from the library; this script only moves them to the screen.
'use strict';

const ACTION_WORDS = [
  'Where two or more rules would give birth in one cell, the births cancel and it stays as it was. ' +
    'A cell that survives under its own rule keeps its state.',
  'Where two or more rules would give birth in one cell, the births cancel. ' +
    'A single birth replaces a cell of another rule even where that cell would survive.',
  'Where several rules would give birth in one cell, the leftmost in the list wins. ' +
    'A cell that survives under its own rule keeps its state.',
  'Where several rules would give birth in one cell, the leftmost in the list wins, ' +
    'and the birth replaces a cell of another rule even where that cell would survive.',
];
const DEFAULTS = { rules: 'life,B36/S23,B3678/S34678', action: '2', width: '256', height: '256',
  density: '0.5', seed: '1', gen: '0' };
const MAX_SIDE = 4096;
// The library's downloads, by the number quilt_export takes, and its chart.
const DOWNLOADS = [
  ['download-rle', 0, 'quilt.rle', 'text/plain'],
  ['download-rule', 1, 'Quilt.rule', 'text/plain'],
  ['download-csv', 2, 'census.csv', 'text/csv'],
];
const CHART = 3;
const MAX_SEED = (BigInt(1) << BigInt(64)) - BigInt(1);
// A slice of generations takes about this long, so that the page draws and
// answers between slices.
const SLICE_MILLISECONDS = 8;
const CHART_MILLISECONDS = 250;

const element = id => document.getElementById(id);
const inputs = ['rules', 'action', 'width', 'height', 'density', 'seed'];
const canvas = element('field');
const context = canvas.getContext('2d');

const page = {
  running: false,     // the run button's state
  target: 0,          // a generation to reach, then pause (a link's gen=N)
  alive: false,       // a quilt exists
  width: 0, height: 0, states: 0,
  names: [],
  settings: null,     // as the quilt was started
  perGeneration: 1,   // milliseconds, measured
  chain: 0,           // the run whose slices are posted
  drawing: false,     // a frame is asked for
  rateMarks: [],      // [time, generation] of the last second or so
  chartAt: 0,
  chartUrl: null,
};

// The hash as written by this page, `key=value&...`, values percent-encoded
// except for the commas and slashes of a rules list; '+' stays '+'.
function readHash() {
  const settings = Object.assign({}, DEFAULTS);
  for (const part of location.hash.replace(/^#/, '').split('&')) {
    const equals = part.indexOf('=');
    if (equals < 0) continue;
    const key = part.slice(0, equals);
    if (!(key in DEFAULTS)) continue;
    try {
      settings[key] = decodeURIComponent(part.slice(equals + 1));
    } catch (error) {
      settings[key] = part.slice(equals + 1);
    }
  }
  return settings;
}

function writeHash(settings, generation) {
  const value = text => encodeURIComponent(text).replace(/%2C/g, ',').replace(/%2F/g, '/');
  const parts = inputs.map(key => key + '=' + value(settings[key]));
  if (generation > 0) parts.push('gen=' + generation);
  history.replaceState(null, '', '#' + parts.join('&'));
}

function formSettings() {
  const settings = {};
  for (const key of inputs) settings[key] = element(key).value;
  return settings;
}

function showSettings(settings) {
  for (const key of inputs) {
    const input = element(key);
    if (key === 'action' && ![...input.options].some(option => option.value === settings.action)) {
      // An action the list does not offer stays visible as the link gave it.
      input.add(new Option(settings.action, settings.action));
    }
    input.value = settings[key];
  }
  showActionWords();
}

function showActionWords() {
  element('action-words').textContent = ACTION_WORDS[Number(element('action').value)] || '';
}

// The page's own checks of what the library takes as plain numbers.
function settingsError(settings) {
  const whole = (text, low, high) => /^[0-9]+$/.test(text) && Number(text) >= low && Number(text) <= high;
  if (!whole(settings.width, 1, MAX_SIDE)) return `Width '${settings.width}' is not a whole number from 1 to ${MAX_SIDE}`;
  if (!whole(settings.height, 1, MAX_SIDE)) return `Height '${settings.height}' is not a whole number from 1 to ${MAX_SIDE}`;
  const density = Number(settings.density);
  if (settings.density.trim() === '' || !(density >= 0 && density <= 1)) {
    return `Density '${settings.density}' is not a number from 0 to 1`;
  }
  if (!/^[0-9]+$/.test(settings.seed) || BigInt(settings.seed) > MAX_SEED) {
    return `Seed '${settings.seed}' is not a whole number from 0 to ${MAX_SEED}`;
  }
  return '';
}

function showMessage(text, kind) {
  const message = element('message');
  message.textContent = text;
  message.className = kind;
}

function colourOf(state) {
  return '#' + _quilt_colour(state).toString(16).padStart(6, '0');
}

// Starts the quilt the settings describe, at generation 0; with `target`,
// runs on to that generation and pauses there.
function start(settings, target) {
  pause();
  page.alive = false;
  page.settings = settings;
  const problem = settingsError(settings);
  let status = 0;
  if (!problem) {
    status = ccall('quilt_start', 'number', ['string', 'string', 'number', 'number', 'number', 'string'],
      [settings.action, settings.rules, Number(settings.width), Number(settings.height), Number(settings.density),
        settings.seed]);
  }
  if (problem || status !== 0) {
    showMessage(problem || UTF8ToString(_quilt_message()), 'refusal');
    canvas.width = canvas.height = 1;
    context.clearRect(0, 0, 1, 1);
    element('census').replaceChildren();
    element('chart').removeAttribute('src');
    element('generation').textContent = '–';
    element('rate').textContent = '';
    setButtons();
    return;
  }
  showMessage(UTF8ToString(_quilt_message()), 'warning');
  page.alive = true;
  page.width = Number(settings.width);
  page.height = Number(settings.height);
  page.states = _quilt_states();
  page.names = Array.from({ length: page.states }, (_, state) => UTF8ToString(_quilt_name(state)));
  canvas.width = page.width;
  canvas.height = page.height;
  applyZoom();
  buildCensus();
  show(true);
  writeHash(settings, 0);
  const goal = Math.max(0, Math.floor(Number(target) || 0));
  if (goal > 0) {
    page.target = goal;
    resume();
  }
  setButtons();
}

function buildCensus() {
  const rows = [];
  for (let state = 0; state < page.states; ++state) {
    const row = document.createElement('tr');
    row.dataset.state = state;
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = colourOf(state);
    const cells = [document.createElement('td'), document.createElement('td'), document.createElement('td'),
      document.createElement('td')];
    cells[0].append(swatch);
    cells[1].textContent = state === 0 ? page.names[0] : `${state}: ${page.names[state]}`;
    row.append(...cells);
    rows.push(row);
  }
  element('census').replaceChildren(...rows);
}

function generation() { return _quilt_generation(); }

// The field, the counts and, at most a few times a second unless `now`,
// the chart.
function show(now) {
  const pixels = _quilt_draw();
  const image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, page.width * page.height * 4),
    page.width, page.height);
  context.putImageData(image, 0, 0);
  const live = Array.from({ length: page.states - 1 }, (_, k) => _quilt_count(k + 1)).reduce((a, b) => a + b, 0);
  for (const row of element('census').children) {
    const state = Number(row.dataset.state);
    const count = _quilt_count(state);
    row.dataset.count = count;
    row.children[2].textContent = count.toLocaleString('en');
    row.children[3].textContent = state === 0 ? '' : live > 0 ? (100 * count / live).toFixed(1) + '%' : '0.0%';
  }
  element('generation').textContent = String(generation());
  const time = performance.now();
  if (now || time - page.chartAt >= CHART_MILLISECONDS) {
    page.chartAt = time;
    const svg = exported(CHART);
    if (svg) {
      if (page.chartUrl) URL.revokeObjectURL(page.chartUrl);
      page.chartUrl = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
      element('chart').src = page.chartUrl;
    }
  }
}

// One of the library's files, by the number quilt_export takes; null, with
// the library's message shown, when it could not be written.
function exported(what) {
  const path = _quilt_export(what);
  if (path) return FS.readFile(UTF8ToString(path));
  showMessage(UTF8ToString(_quilt_message()), 'refusal');
  return null;
}

function setButtons() {
  const busy = page.running || page.target > 0;
  element('run').disabled = !page.alive;
  element('run').textContent = busy ? 'Pause' : 'Run';
  element('step').disabled = !page.alive || busy;
  for (const link of document.querySelectorAll('nav a')) {
    link.toggleAttribute('aria-disabled', !page.alive);
  }
}

// Runs `count` generations; false, with the message shown, when the
// library could not.
function advance(count) {
  const status = _quilt_advance(count);
  if (status === 0) return true;
  pause();
  showMessage(UTF8ToString(_quilt_message()), 'refusal');
  return false;
}

// The generations run in slices of a few milliseconds, each a task of its
// own, posted as a message to the page itself (a timeout would be held back
// to 4 ms), so that input and drawing get their turn between slices; the
// field is drawn once a frame however many slices ran. A slice carries the
// number of its run, so that a run paused and resumed at once has one chain
// of slices, not two.
const slices = new MessageChannel();
slices.port1.onmessage = event => slice(event.data);

function slice(chain) {
  if (chain !== page.chain || (!page.running && page.target === 0)) return;
  const begin = performance.now();
  while (performance.now() - begin < SLICE_MILLISECONDS) {
    const left = SLICE_MILLISECONDS - (performance.now() - begin);
    let count = Math.max(1, Math.floor(left / page.perGeneration));
    if (page.target > 0) count = Math.min(count, page.target - generation());
    if (count <= 0) break;
    const before = performance.now();
    if (!advance(count)) return;
    page.perGeneration = Math.max(0.001, (performance.now() - before) / count);
  }
  if (page.target > 0 && generation() >= page.target) {
    pause();
    return;
  }
  if (!page.drawing) {
    page.drawing = true;
    requestAnimationFrame(frame);
  }
  slices.port2.postMessage(chain);
}

function frame() {
  page.drawing = false;
  if (!page.running && page.target === 0) return;
  const time = performance.now();
  page.rateMarks.push([time, generation()]);
  while (page.rateMarks.length > 2 && time - page.rateMarks[1][0] >= 1000) page.rateMarks.shift();
  const [firstTime, firstGeneration] = page.rateMarks[0];
  if (time - firstTime >= 250) {
    element('rate').textContent = ` · ${Math.round((generation() - firstGeneration) * 1000 / (time - firstTime))} generations/s`;
  }
  show(false);
}

function resume() {
  if (!page.alive) return;
  if (page.target === 0) page.running = true;
  page.rateMarks = [[performance.now(), generation()]];
  setButtons();
  slices.port2.postMessage(++page.chain);
}

function pause() {
  const was = page.running || page.target > 0;
  page.running = false;
  page.target = 0;
  if (page.alive && was) {
    element('rate').textContent = '';
    show(true);
    writeHash(page.settings, generation());
  }
  setButtons();
}

function applyZoom() {
  const choice = element('zoom').value;
  let zoom = Number(choice);
  if (choice === 'fit') {
    const room = Math.max(200, canvas.parentElement.parentElement.clientWidth - 20);
    const fit = Math.min(room / page.width, Math.max(200, innerHeight * 0.75) / page.height);
    zoom = fit >= 1 ? Math.floor(fit) : fit;
  }
  canvas.style.width = page.width * zoom + 'px';
  canvas.style.height = page.height * zoom + 'px';
}

function download(name, type, bytes) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type }));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

function offer(id, make) {
  element(id).addEventListener('click', event => {
    event.preventDefault();
    if (!page.alive) return;
    const made = make();
    if (made) download(...made);
  });
}

function wire() {
  element('run').addEventListener('click', () => (page.running || page.target > 0 ? pause() : resume()));
  element('step').addEventListener('click', () => {
    if (page.alive && !page.running && page.target === 0 && advance(1)) {
      show(true);
      writeHash(page.settings, generation());
    }
  });
  element('reset').addEventListener('click', () => start(formSettings(), 0));
  // Golly's keys, where no control has the focus: Enter runs and pauses,
  // Space steps.
  document.addEventListener('keydown', event => {
    if (event.target.closest('input, select, button, a') || event.ctrlKey || event.metaKey || event.altKey) return;
    const button = { Enter: 'run', ' ': 'step' }[event.key];
    if (!button) return;
    event.preventDefault();
    element(button).click();
  });
  element('new-seed').addEventListener('click', () => {
    const words = crypto.getRandomValues(new Uint32Array(2));
    element('seed').value = String((BigInt(words[0]) << BigInt(32)) | BigInt(words[1]));
    start(formSettings(), 0);
  });
  for (const key of inputs) element(key).addEventListener('change', () => start(formSettings(), 0));
  element('action').addEventListener('input', showActionWords);
  element('settings').addEventListener('submit', event => {
    event.preventDefault();
    start(formSettings(), 0);
  });
  element('zoom').addEventListener('change', () => page.alive && applyZoom());
  addEventListener('resize', () => page.alive && element('zoom').value === 'fit' && applyZoom());
  addEventListener('hashchange', () => {
    const settings = readHash();
    showSettings(settings);
    start(settings, settings.gen);
  });
  DOWNLOADS.forEach(([id, what, name, type]) => offer(id, () => {
    const bytes = exported(what);
    return bytes && [name, type, bytes];
  }));
  offer('download-png', () => {
    const url = canvas.toDataURL('image/png');
    const binary = atob(url.slice(url.indexOf(',') + 1));
    return ['quilt.png', 'image/png', Uint8Array.from(binary, c => c.charCodeAt(0))];
  });
}

function openPage() {
  wire();
  const settings = readHash();
  showSettings(settings);
  start(settings, settings.gen);
}

if (runtimeInitialized) openPage();
else Module.onRuntimeInitialized = openPage;
