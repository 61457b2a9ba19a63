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
  density: '0.5', seed: '1', name: 'Quilt', gen: '0', field: '' };
const MAX_SIDE = 4096;
// The library's downloads, by the number quilt_export takes, each named
// after the rule: NAME.rule beside NAME.rle, as Golly keeps them.
const DOWNLOADS = [
  ['download-rle', 0, '.rle', 'text/plain'],
  ['download-rule', 1, '.rule', 'text/plain'],
  ['download-csv', 2, '-census.csv', 'text/csv'],
  ['download-svg', 3, '-census.svg', 'image/svg+xml'],
  ['download-start', 4, '-0.rle', 'text/plain'],
];
const CHART = 3;
// The zooms the wheel moves between, in pixels a cell.
const ZOOM_LOWEST = 1 / 64;
const ZOOM_HIGHEST = 64;
const MAX_SEED = (BigInt(1) << BigInt(64)) - BigInt(1);
// A slice of generations takes about this long, so that the page draws and
// answers between slices.
const SLICE_MILLISECONDS = 8;
const CHART_MILLISECONDS = 250;

const element = id => document.getElementById(id);
const inputs = ['rules', 'action', 'width', 'height', 'density', 'seed', 'name'];
const canvas = element('field');
const context = canvas.getContext('2d');

const page = {
  running: false,     // the run button's state
  target: 0,          // a generation to reach, then pause (a link's gen=N)
  alive: false,       // a quilt exists
  width: 0, height: 0, states: 0,
  names: [],
  settings: null,     // as the quilt was started
  // 'drawn' or 'pasted' when the field is no longer the soup of the
  // settings, which a link cannot carry; '' for the soup.
  field: '',
  // Milliseconds a generation takes, measured; unknown (a slice of one
  // generation) for a new field.
  perGeneration: Infinity,
  speed: 0,           // generations a second; 0 for as fast as it can
  speedMark: [0, 0],  // [time, generation] the speed counts from
  paintState: 1,      // the state drawn
  zoom: 1, panX: 0, panY: 0,
  pointer: null,      // the drag in progress: {id, pan, x, y}
  spaceHeld: false, spacePanned: false,
  linkedAction: null, // an action from a link that the select does not offer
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
  // The default rule name is left out, so that older links read the same.
  const parts = inputs.filter(key => key !== 'name' || settings.name !== DEFAULTS.name)
    .map(key => key + '=' + value(settings[key]));
  // A drawn or pasted field is not in the link, so the link says so, and
  // gives no generation, which would be a generation of another field.
  if (page.field) parts.push('field=' + page.field);
  else if (generation > 0) parts.push('gen=' + generation);
  history.replaceState(null, '', '#' + parts.join('&'));
}

function formSettings() {
  const settings = {};
  for (const key of inputs) settings[key] = element(key).value;
  if (element('action').selectedIndex < 0 && page.linkedAction !== null) settings.action = page.linkedAction;
  return settings;
}

function showSettings(settings) {
  for (const key of inputs) {
    const input = element(key);
    input.value = settings[key];
    if (key === 'action') {
      // An action the select does not offer is kept as the link gave it,
      // and the select shows none; the library's message says what it is.
      page.linkedAction = input.selectedIndex < 0 ? settings.action : null;
    }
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

// A refusal of settings: the field that was is gone.
function showNoQuilt(text) {
  showMessage(text, 'refusal');
  element('field-box').hidden = true;
  canvas.width = canvas.height = 1;
  canvas.setAttribute('aria-label', 'No field: the settings are refused');
  element('census').replaceChildren();
  element('chart').removeAttribute('src');
  element('chart').alt = 'Census chart: no field';
  element('generation').textContent = '–';
  element('rate').textContent = '';
  element('census-holds').textContent = '';
  setButtons();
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
  page.field = '';
  page.settings = settings;
  const problem = settingsError(settings);
  let status = 0;
  if (!problem) {
    status = ccall('quilt_start', 'number', ['string', 'string', 'string', 'number', 'number', 'number', 'string'],
      [settings.action, settings.rules, settings.name, Number(settings.width), Number(settings.height),
        Number(settings.density), settings.seed]);
  }
  if (problem || status !== 0) {
    showNoQuilt(problem || UTF8ToString(_quilt_message()));
    return;
  }
  showMessage(UTF8ToString(_quilt_message()), 'warning');
  opened();
  writeHash(settings, 0);
  const goal = Math.max(0, Math.floor(Number(target) || 0));
  if (goal > 0) {
    page.target = goal;
    resume();
  }
  setButtons();
}

// A quilt the library has just started, of a soup or a pattern.
function opened() {
  page.alive = true;
  page.perGeneration = Infinity;
  page.width = _quilt_width();
  page.height = _quilt_height();
  page.states = _quilt_states();
  page.names = Array.from({ length: page.states }, (_, state) => UTF8ToString(_quilt_name(state)));
  if (page.paintState >= page.states) page.paintState = 1;
  element('field-box').hidden = false;
  canvas.width = page.width;
  canvas.height = page.height;
  element('zoom').value = 'fit';
  applyZoom();
  buildCensus();
  show(true);
}

// A pattern as RLE, read by the library, replaces the field; a text it
// refuses leaves the field as it was, with the refusal's line and column.
function startPattern(text, shown) {
  pause();
  const settings = formSettings();
  const problem = settingsError(settings);
  if (problem) {
    showMessage(problem, 'refusal');
    return;
  }
  const status = ccall('quilt_start_pattern', 'number',
    ['string', 'string', 'string', 'number', 'number', 'string', 'string'],
    [settings.action, settings.rules, settings.name, Number(settings.width), Number(settings.height), text, shown]);
  if (status !== 0) {
    if (page.alive) showMessage(UTF8ToString(_quilt_message()), 'refusal');
    else showNoQuilt(UTF8ToString(_quilt_message()));
    return;
  }
  showMessage(UTF8ToString(_quilt_message()), 'warning');
  page.settings = settings;
  opened();
  element('width').value = String(page.width);
  element('height').value = String(page.height);
  page.settings.width = String(page.width);
  page.settings.height = String(page.height);
  page.field = 'pasted';
  writeHash(page.settings, 0);
  setButtons();
}

function buildCensus() {
  const rows = [];
  for (let state = 0; state < page.states; ++state) {
    const row = document.createElement('tr');
    row.dataset.state = state;
    row.tabIndex = 0;
    row.setAttribute('aria-selected', String(state === page.paintState));
    row.title = 'Draw in this state';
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

function choosePaintState(state) {
  page.paintState = state;
  for (const row of element('census').children) {
    row.setAttribute('aria-selected', String(Number(row.dataset.state) === state));
  }
}

function generation() { return _quilt_generation(); }

// The field, the counts and, at most a few times a second unless `now`,
// the chart.
function show(now) {
  _quilt_settle();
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
  const leading = leader();
  canvas.setAttribute('aria-label', `The field, ${page.width} by ${page.height} cells, at generation ${generation()}; ` +
    (leading ? `${leading.name} leads with ${leading.count.toLocaleString('en')} cells` : 'no cell lives'));
  const stride = _quilt_census_stride();
  element('census-holds').textContent = stride === 1
    ? `The census holds every generation from 0 to ${generation()}.`
    : `The census holds every ${stride}th generation from 0, and the last, ${generation()}; ` +
      'a long run is thinned to keep it small.';
  const time = performance.now();
  if (now || time - page.chartAt >= CHART_MILLISECONDS) {
    page.chartAt = time;
    const svg = exported(CHART);
    if (svg) {
      if (page.chartUrl) URL.revokeObjectURL(page.chartUrl);
      page.chartUrl = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
      element('chart').src = page.chartUrl;
      const shares = [...element('census').children].slice(1).map(row =>
        `${row.children[1].textContent} ${row.children[2].textContent}`);
      element('chart').alt = `Census chart of generations 0 to ${generation()}; cells now: ${shares.join(', ')}`;
    }
  }
}

// The state with most cells, as the library counts them; null when none
// lives.
function leader() {
  let best = null;
  for (let state = 1; state < page.states; ++state) {
    const count = _quilt_count(state);
    if (count > 0 && (!best || count > best.count)) best = { name: page.names[state], count };
  }
  return best;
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
  for (const id of ['reset', 'new-seed', 'paste', 'open']) element(id).disabled = false;
  for (const button of document.querySelectorAll('nav button')) button.disabled = !page.alive;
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
  let held = false;
  while (performance.now() - begin < SLICE_MILLISECONDS) {
    const left = SLICE_MILLISECONDS - (performance.now() - begin);
    // A field whose generation is not yet timed (new, or drawn on) runs
    // one generation first, so that a large one never runs a slice sized
    // by a small one.
    let count = Math.max(1, Math.floor(left / page.perGeneration));
    if (page.target > 0) count = Math.min(count, page.target - generation());
    if (page.speed > 0) {
      // A field drawn on while running starts again at generation 0, and
      // the speed counts from there.
      if (generation() < page.speedMark[1]) page.speedMark = [performance.now(), generation()];
      const [markTime, markGeneration] = page.speedMark;
      const due = Math.floor((performance.now() - markTime) * page.speed / 1000) - (generation() - markGeneration);
      if (due <= 0) {
        held = true;
        break;
      }
      count = Math.min(count, due);
    }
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
  // Held back by the speed, the next slice waits for its generation.
  if (held) setTimeout(() => slices.port2.postMessage(chain), Math.min(100, 1000 / page.speed));
  else slices.port2.postMessage(chain);
}

function frame() {
  page.drawing = false;
  if (!page.running && page.target === 0) return;
  const time = performance.now();
  if (generation() < page.rateMarks[page.rateMarks.length - 1][1]) page.rateMarks = [];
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
  page.speedMark = [performance.now(), generation()];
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

// The canvas at `page.zoom` pixels a cell, moved by the pan, inside its
// box; "fit" fits the whole field in the box and centres it.
function applyZoom() {
  const box = element('field-box');
  const choice = element('zoom').value;
  if (choice === 'fit') {
    const fit = Math.min(box.clientWidth / page.width, box.clientHeight / page.height);
    page.zoom = fit >= 1 ? Math.floor(fit) : fit;
    centre();
  } else if (choice !== '') {
    page.zoom = Number(choice);
    centre();
  }
  placeCanvas();
}

function centre() {
  const box = element('field-box');
  page.panX = (box.clientWidth - page.width * page.zoom) / 2;
  page.panY = (box.clientHeight - page.height * page.zoom) / 2;
}

function placeCanvas() {
  canvas.style.width = page.width * page.zoom + 'px';
  canvas.style.height = page.height * page.zoom + 'px';
  canvas.style.transform = `translate(${page.panX}px, ${page.panY}px)`;
}

// The wheel zooms around the cell under the pointer.
function wheelZoom(event) {
  if (!page.alive) return;
  event.preventDefault();
  const box = element('field-box').getBoundingClientRect();
  const x = event.clientX - box.left, y = event.clientY - box.top;
  const factor = event.deltaY < 0 ? 1.25 : 1 / 1.25;
  const zoom = Math.min(ZOOM_HIGHEST, Math.max(ZOOM_LOWEST, page.zoom * factor));
  page.panX = x - (x - page.panX) * zoom / page.zoom;
  page.panY = y - (y - page.panY) * zoom / page.zoom;
  page.zoom = zoom;
  element('zoom').selectedIndex = -1;
  placeCanvas();
}

// The cell under a pointer, or null off the field.
function cellAt(event) {
  const rect = canvas.getBoundingClientRect();
  const x = Math.floor((event.clientX - rect.left) / rect.width * page.width);
  const y = Math.floor((event.clientY - rect.top) / rect.height * page.height);
  return x >= 0 && y >= 0 && x < page.width && y < page.height ? [x, y] : null;
}

// Cells from one pointer position to the next, every cell on the line, so
// that a fast drag leaves no gaps; the library sets them, and the field is
// drawn again once a frame.
function paintLine(from, to) {
  // (Indexed, not destructured: the build's minifier drops a destructured
  // declaration whose source is a parameter.)
  const x0 = from[0], y0 = from[1], x1 = to[0], y1 = to[1];
  const steps = Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0));
  for (let k = 0; k <= steps; ++k) {
    const x = steps === 0 ? x0 : Math.round(x0 + (x1 - x0) * k / steps);
    const y = steps === 0 ? y0 : Math.round(y0 + (y1 - y0) * k / steps);
    _quilt_set_cell(x, y, page.paintState);
  }
  page.field = 'drawn';
  page.perGeneration = Infinity;
  if (!page.running && page.target === 0) showDrawn();
}

function showDrawn() {
  if (page.drawnShown) return;
  page.drawnShown = true;
  requestAnimationFrame(() => {
    page.drawnShown = false;
    if (!page.alive) return;
    show(true);
    writeHash(page.settings, generation());
  });
}

function wireField() {
  const box = element('field-box');
  box.addEventListener('wheel', wheelZoom, { passive: false });
  box.addEventListener('pointerdown', event => {
    if (!page.alive) return;
    const pan = event.button === 1 || (event.button === 0 && page.spaceHeld);
    if (!pan && event.button !== 0) return;
    event.preventDefault();
    box.setPointerCapture(event.pointerId);
    page.pointer = { id: event.pointerId, pan, x: event.clientX, y: event.clientY, cell: null };
    if (pan) {
      page.spacePanned = true;
      box.classList.add('panning');
      return;
    }
    const cell = cellAt(event);
    if (cell) {
      page.pointer.cell = cell;
      paintLine(cell, cell);
    }
  });
  box.addEventListener('pointermove', event => {
    const drag = page.pointer;
    if (!drag || drag.id !== event.pointerId) return;
    if (drag.pan) {
      page.panX += event.clientX - drag.x;
      page.panY += event.clientY - drag.y;
      drag.x = event.clientX;
      drag.y = event.clientY;
      element('zoom').selectedIndex = -1;
      placeCanvas();
      return;
    }
    const cell = cellAt(event);
    if (cell) {
      paintLine(drag.cell || cell, cell);
      drag.cell = cell;
    } else {
      drag.cell = null;
    }
  });
  const end = event => {
    if (!page.pointer || page.pointer.id !== event.pointerId) return;
    // What was drawn shows at once when the drag ends, not a frame later.
    if (!page.pointer.pan && !page.running && page.target === 0) {
      show(true);
      writeHash(page.settings, generation());
    }
    page.pointer = null;
    box.classList.remove('panning');
  };
  box.addEventListener('pointerup', end);
  box.addEventListener('pointercancel', end);
  box.addEventListener('auxclick', event => event.preventDefault());
  // A pattern dropped on the field.
  box.addEventListener('dragover', event => event.preventDefault());
  box.addEventListener('drop', event => {
    event.preventDefault();
    const file = event.dataTransfer.files[0];
    if (file) file.text().then(text => startPattern(text, file.name));
  });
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
    if (!page.alive || page.running || page.target > 0) return;
    const text = element('steps').value.trim();
    if (!/^[0-9]+$/.test(text) || Number(text) < 1 || Number(text) > 1e9) {
      showMessage(`Step '${element('steps').value}' is not a whole number from 1 to 1000000000`, 'refusal');
      return;
    }
    const steps = Number(text);
    if (steps === 1) {
      if (advance(1)) {
        show(true);
        writeHash(page.settings, generation());
      }
      return;
    }
    // Many generations run in slices, as a run does, and pause at the last.
    page.target = generation() + steps;
    resume();
  });
  element('speed').addEventListener('change', () => {
    page.speed = Number(element('speed').value);
    page.speedMark = [performance.now(), generation()];
  });
  element('census').addEventListener('click', event => {
    const row = event.target.closest('tr');
    if (row) choosePaintState(Number(row.dataset.state));
  });
  element('census').addEventListener('keydown', event => {
    const row = event.target.closest('tr');
    if (!row || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    choosePaintState(Number(row.dataset.state));
  });
  element('paste').addEventListener('click', () => startPattern(element('pattern').value, 'the pasted text'));
  element('open').addEventListener('change', () => {
    const file = element('open').files[0];
    if (file) file.text().then(text => startPattern(text, file.name));
    element('open').value = '';
  });
  // RLE pasted anywhere but into a text box runs at once.
  document.addEventListener('paste', event => {
    if (event.target.closest('input, textarea, select')) return;
    const text = event.clipboardData.getData('text/plain');
    if (!text) return;
    event.preventDefault();
    element('pattern').value = text;
    startPattern(text, 'the pasted text');
  });
  wireField();
  element('reset').addEventListener('click', () => start(formSettings(), 0));
  // Golly's keys, where no control has the focus: Enter runs and pauses,
  // Space steps.
  // Space held while dragging pans instead, and then does not step.
  document.addEventListener('keydown', event => {
    if (event.target.closest('input, select, button, a, textarea, tr') || event.ctrlKey || event.metaKey ||
      event.altKey) return;
    if (event.key === ' ') {
      event.preventDefault();
      if (!event.repeat) {
        page.spaceHeld = true;
        page.spacePanned = false;
      }
      return;
    }
    if (event.key !== 'Enter') return;
    event.preventDefault();
    element('run').click();
  });
  document.addEventListener('keyup', event => {
    if (event.key !== ' ' || !page.spaceHeld) return;
    page.spaceHeld = false;
    if (!page.spacePanned) element('step').click();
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
  new ResizeObserver(() => page.alive && element('zoom').value === 'fit' && applyZoom()).observe(element('field-box'));
  addEventListener('hashchange', openLink);
  DOWNLOADS.forEach(([id, what, suffix, type]) => offer(id, () => {
    const bytes = exported(what);
    return bytes && [page.settings.name + suffix, type, bytes];
  }));
  offer('download-png', () => {
    show(true);
    const url = canvas.toDataURL('image/png');
    const binary = atob(url.slice(url.indexOf(',') + 1));
    return [page.settings.name + '.png', 'image/png', Uint8Array.from(binary, c => c.charCodeAt(0))];
  });
}

// The hash's soup at its generation; a link of a field drawn or pasted
// opens its soup at generation 0, and says that the field itself was not
// in the link.
function openLink() {
  const settings = readHash();
  showSettings(settings);
  const marked = settings.field === 'drawn' || settings.field === 'pasted';
  start(settings, marked ? 0 : settings.gen);
  if (marked && page.alive) {
    const said = element('message').textContent;
    showMessage((said ? said + '\n' : '') + `The link was of a field ${settings.field} on the page, which a link ` +
      'does not hold: this is the soup of its settings, at generation 0.', 'warning');
  }
}

function openPage() {
  wire();
  openLink();
}

if (runtimeInitialized) openPage();
else Module.onRuntimeInitialized = openPage;
