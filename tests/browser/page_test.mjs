// The web page in headless Chromium, against the programs it shares its
// library with: the same census, soup, rule file and picture as
// cellquilt-run and cellquilt-golly, and bgolly reading what it downloads.
//
//   node --test page_test.mjs   with PAGE=path/to/index.html and BIN=the
//   directory of cellquilt-run and cellquilt-golly; bgolly and ImageMagick's
//   convert on PATH; CHROMIUM=the browser (default: chromium on PATH).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const PAGE = pathToFileURL(resolve(process.env.PAGE ?? 'build-web/index.html')).href;
const BIN = resolve(process.env.BIN ?? 'build');
const THREE = 'life,B36/S23,B3678/S34678';
const ELEVEN = 'life,seeds,23/36,B1,B12S5,B36/S23,B2/S,B3678/S34678,B35678/S5678,B368/S245,B34/S34';

let browser;
let scratch;

function browserPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  const found = spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' });
  return found.stdout.trim() || '/usr/bin/chromium';
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'cellquilt-page-'));
  browser = await chromium.launch({
    executablePath: browserPath(),
    // Without these, Chromium reaches for the network at start-up.
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-quic'],
  });
});

after(async () => {
  await browser?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

function run(program, args) {
  const result = spawnSync(join(BIN, program), args, { encoding: 'utf8', maxBuffer: 1 << 28 });
  return { status: result.status, out: result.stdout, err: result.stderr };
}

function hashOf(settings) {
  return Object.entries(settings).map(([key, value]) => `${key}=${value}`).join('&');
}

// A new page opened at `hash`, once it has reached its generation (or
// refused its settings).
async function openPage(hash, { width = 1400, height = 1000 } = {}) {
  const page = await newPage(hash, { width, height });
  const gen = /(?:^|&)gen=([0-9]+)/.exec(hash)?.[1] ?? '0';
  await page.waitForFunction(
    gen => ['–', gen].includes(document.getElementById('generation').textContent) &&
      document.getElementById('run').textContent === 'Run',
    gen, { timeout: 60000 });
  return page;
}

// A new page at `hash`, not waiting for anything.
async function newPage(hash, viewport = { width: 1400, height: 1000 }, setUp = null) {
  const context = await browser.newContext({ acceptDownloads: true, viewport });
  if (setUp) await context.addInitScript(setUp);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', error => errors.push(error.message));
  page.errors = errors;
  await page.goto(`${PAGE}#${hash}`);
  return page;
}

async function closePage(page) {
  assert.deepEqual(page.errors, []);
  await page.context().close();
}

async function census(page) {
  return page.$$eval('#census [data-state]', rows => rows.map(row => Number(row.dataset.count)));
}

async function generation(page) {
  return page.textContent('#generation');
}

async function download(page, id) {
  return (await downloadNamed(page, id)).bytes;
}

async function downloadNamed(page, id) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(`#${id}`)]);
  return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

async function waitForGeneration(page, gen) {
  await page.waitForFunction(gen => document.getElementById('generation').textContent === gen &&
    document.getElementById('run').textContent === 'Run', String(gen), { timeout: 60000 });
}

// The cells of an RLE as rows of states, read here without the library.
function readRle(text) {
  const lines = text.split('\n').filter(line => !line.startsWith('#'));
  const header = /x = ([0-9]+), y = ([0-9]+)/.exec(lines[0]);
  const width = Number(header[1]), height = Number(header[2]);
  const cells = Array.from({ length: height }, () => new Array(width).fill(0));
  let x = 0, y = 0, count = '';
  for (const c of lines.slice(1).join('')) {
    if (c >= '0' && c <= '9') { count += c; continue; }
    const n = count === '' ? 1 : Number(count);
    count = '';
    if (c === '!') break;
    if (c === '$') { y += n; x = 0; continue; }
    const state = c === 'b' || c === '.' ? 0 : c === 'o' ? 1 : c.charCodeAt(0) - 64;
    for (let k = 0; k < n; ++k) cells[y][x++] = state;
  }
  return cells;
}

// The live cells' box, wherever a writer put it.
function liveBox(cells) {
  const rows = cells.map((row, y) => [y, row]).filter(([, row]) => row.some(s => s));
  if (rows.length === 0) return [];
  const first = Math.min(...rows.map(([, row]) => row.findIndex(s => s)));
  const last = Math.max(...rows.map(([, row]) => row.findLastIndex(s => s)));
  const top = rows[0][0], bottom = rows[rows.length - 1][0];
  return cells.slice(top, bottom + 1).map(row => row.slice(first, last + 1).join(' '));
}

const SOUPS = [
  { rules: THREE, action: 2, width: 256, height: 256, density: 0.5, seed: 7, gen: 300 },
  { rules: THREE, action: 1, width: 100, height: 70, density: 0.37, seed: '12345678901234567890', gen: 150 },
  { rules: ELEVEN, action: 0, width: 128, height: 96, density: 0.6, seed: 3, gen: 120 },
  { rules: ELEVEN, action: 3, width: 65, height: 130, density: 0.5, seed: 99, gen: 200 },
  // The soup itself.
  { rules: ELEVEN, action: 2, width: 300, height: 41, density: 0.8, seed: 2024, gen: 0 },
];

describe('a link opens the soup at its generation, as cellquilt-run runs it', () => {
  for (const soup of SOUPS) {
    test(`${soup.rules.split(',').length} rules, action ${soup.action}, ${soup.width}x${soup.height}, generation ${soup.gen}`, async () => {
      const page = await openPage(hashOf(soup));
      const args = ['--soup', `${soup.width}x${soup.height}`, '--density', String(soup.density), '--seed',
        String(soup.seed), '--generations', String(soup.gen), '--census', join(scratch, 'census.csv'),
        String(soup.action), soup.rules];
      const theirs = run('cellquilt-run', args);
      assert.equal(theirs.status, 0, theirs.err);
      const rows = readFileSync(join(scratch, 'census.csv'), 'utf8');
      const last = rows.trimEnd().split('\n').pop().split(',').map(Number);
      assert.equal(await generation(page), String(soup.gen));
      assert.deepEqual(await census(page), last.slice(1));
      assert.equal((await download(page, 'download-csv')).toString(), rows);
      assert.equal((await download(page, 'download-rle')).toString(), theirs.out);
      await closePage(page);
    });
  }
});

describe('stepping, running and pausing', () => {
  test('step moves one generation; run goes on until paused; the hash keeps the generation', async () => {
    const page = await openPage(hashOf({ rules: THREE, action: 2, width: 512, height: 512, density: 0.5, seed: 5 }));
    assert.equal(await generation(page), '0');
    for (let k = 1; k <= 3; ++k) {
      await page.click('#step');
      assert.equal(await generation(page), String(k));
    }
    assert.match(await page.evaluate(() => location.hash), /&gen=3$/);

    await page.click('#run');
    assert.equal(await page.textContent('#run'), 'Pause');
    assert.equal(await page.isDisabled('#step'), true);
    await page.waitForFunction(() => Number(document.getElementById('generation').textContent) > 50);
    await page.waitForFunction(() => /^ · [1-9][0-9]* generations\/s$/.test(document.getElementById('rate').textContent));
    await page.click('#run');
    assert.equal(await page.textContent('#run'), 'Run');
    const paused = await generation(page);
    await page.waitForTimeout(300);
    assert.equal(await generation(page), paused);
    assert.ok(Number(paused) > 50);
    assert.match(await page.evaluate(() => location.hash), new RegExp(`&gen=${paused}$`));

    // Golly's keys do the same where no control has the focus.
    await page.click('h1');
    await page.keyboard.press('Space');
    assert.equal(await generation(page), String(Number(paused) + 1));
    await page.keyboard.press('Enter');
    await page.waitForFunction(n => Number(document.getElementById('generation').textContent) > n, Number(paused) + 10);
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#run'), 'Run');

    // The hash is a link to this very field.
    const counts = await census(page);
    const link = await page.evaluate(() => location.hash.slice(1));
    await closePage(page);
    const again = await openPage(link);
    assert.deepEqual(await census(again), counts);
    await closePage(again);
  });

  test('a hash typed into the address bar opens its soup', async () => {
    const page = await openPage(hashOf({ rules: THREE, action: 2, width: 64, height: 64 }));
    const soup = { rules: ELEVEN, action: 1, width: 50, height: 60, density: 0.3, seed: 6, gen: 33 };
    await page.evaluate(hash => { location.hash = hash; }, hashOf(soup));
    await page.waitForFunction(() => document.getElementById('generation').textContent === '33' &&
      document.getElementById('run').textContent === 'Run');
    assert.equal(await page.inputValue('#rules'), ELEVEN);
    assert.equal(await page.inputValue('#action'), '1');
    const theirs = run('cellquilt-run', ['--soup', '50x60', '--density', '0.3', '--seed', '6', '--generations', '33',
      '1', ELEVEN]);
    assert.equal((await download(page, 'download-rle')).toString(), theirs.out);
    await closePage(page);
  });

  test('a new soup starts at generation 0 from the inputs', async () => {
    const page = await openPage(hashOf({ rules: THREE, action: 2, width: 64, height: 64, density: 0.5, seed: 1, gen: 20 }));
    await page.fill('#width', '40');
    await page.fill('#seed', '77');
    await page.click('#reset');
    assert.equal(await generation(page), '0');
    const theirs = run('cellquilt-run', ['--soup', '40x64', '--seed', '77', '--generations', '0', '2', THREE]);
    assert.equal((await download(page, 'download-rle')).toString(), theirs.out);
    assert.ok(theirs.out.startsWith(`#C cellquilt-run 2 ${THREE}\n#C soup 40x64, density 0.5, seed 77, generation 0\n`),
      theirs.out);
    assert.equal(await page.evaluate(() => location.hash),
      '#rules=life,B36/S23,B3678/S34678&action=2&width=40&height=64&density=0.5&seed=77');
    await closePage(page);
  });
});

describe('refused settings show their message and run nothing', () => {
  const REFUSED = [
    { what: 'an item that is no rule', rules: 'life,hello', action: '2' },
    { what: 'an empty item', rules: 'life,,seeds', action: '0' },
    { what: 'twelve rules', rules: `${ELEVEN},life`, action: '1' },
    { what: 'an unknown action', rules: THREE, action: '4' },
  ];
  for (const refused of REFUSED) {
    test(`${refused.what}: the command line's message`, async () => {
      const page = await openPage(hashOf({ rules: encodeURIComponent(refused.rules), action: refused.action }));
      const theirs = run('cellquilt-run', [refused.action, refused.rules]);
      assert.notEqual(theirs.status, 0);
      assert.equal(await page.textContent('#message'), theirs.err);
      assert.equal(await generation(page), '–');
      assert.equal(await page.isDisabled('#run'), true);
      assert.equal(await page.isDisabled('#step'), true);
      assert.deepEqual(await census(page), []);
      await closePage(page);
    });
  }

  test('a list typed into the page is checked when it changes', async () => {
    const page = await openPage(hashOf({ rules: THREE, action: 2, width: 64, height: 64 }));
    await page.fill('#rules', 'life,x');
    await page.press('#rules', 'Enter');
    assert.equal(await page.textContent('#message'), run('cellquilt-run', ['2', 'life,x']).err);
    assert.equal(await generation(page), '–');
    await page.click('#run', { force: true });
    await page.click('#step', { force: true });
    await page.waitForTimeout(200);
    assert.equal(await generation(page), '–');
    await closePage(page);
  });

  test('sizes, density and seed outside their ranges are named', async () => {
    for (const [key, value] of [['width', '0'], ['height', '4097'], ['density', '1.5'], ['seed', '18446744073709551616']]) {
      const page = await openPage(`rules=life&action=0&${key}=${value}`);
      assert.match(await page.textContent('#message'), new RegExp(`'${value}' is not`, 'i'));
      assert.equal(await generation(page), '–');
      await closePage(page);
    }
  });

  test('a mistyped item is run, with the command line\'s warning', async () => {
    const page = await openPage(hashOf({ rules: encodeURIComponent('life, seeds'), action: 0, width: 32, height: 32 }));
    const theirs = run('cellquilt-run', ['--soup', '32x32', '--generations', '0', '0', 'life, seeds']);
    assert.equal(theirs.status, 0);
    assert.ok(theirs.err.startsWith(await page.textContent('#message')));
    assert.match(await page.textContent('#message'), /^warning: item 2 " seeds"/);
    assert.equal(await generation(page), '0');
    await closePage(page);
  });
});

describe('the downloads', () => {
  test('the rule file is cellquilt-golly\'s, and bgolly runs the downloaded field as the page does', async () => {
    const soup = { rules: THREE, action: 3, width: 96, height: 80, density: 0.45, seed: 11, gen: 40 };
    const page = await openPage(hashOf(soup));
    const rule = await download(page, 'download-rule');
    assert.equal(rule.toString(), run('cellquilt-golly', ['3', THREE, 'Quilt']).out);
    writeFileSync(join(scratch, 'Quilt.rule'), rule);
    const start = (await download(page, 'download-rle')).toString();
    writeFileSync(join(scratch, 'start.rle'), start);
    await closePage(page);
    const later = await openPage(hashOf({ ...soup, gen: soup.gen + 30 }));
    const pageLater = (await download(later, 'download-rle')).toString();
    await closePage(later);

    for (const [steps, expected] of [[0, start], [30, pageLater]]) {
      const out = join(scratch, `golly-${steps}.rle`);
      execFileSync('bgolly', ['-q', '-q', '-a', 'RuleLoader', '-s', `${scratch}/`, '-m', String(steps), '-o', out,
        join(scratch, 'start.rle')], { stdio: 'pipe' });
      assert.deepEqual(liveBox(readRle(readFileSync(out, 'utf8'))), liveBox(readRle(expected)), `${steps} generations`);
    }
  });

  test('the picture is cellquilt-run\'s, pixel for pixel', async () => {
    const soup = { rules: ELEVEN, action: 1, width: 70, height: 50, density: 0.5, seed: 8, gen: 25 };
    const page = await openPage(hashOf(soup));
    writeFileSync(join(scratch, 'page.png'), await download(page, 'download-png'));
    await closePage(page);
    const theirs = run('cellquilt-run', ['--soup', '70x50', '--seed', '8', '--generations', '25', '--png',
      join(scratch, 'run.png'), '1', ELEVEN]);
    assert.equal(theirs.status, 0, theirs.err);
    const rgb = file => execFileSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: 1 << 24 });
    assert.ok(rgb(join(scratch, 'page.png')).equals(rgb(join(scratch, 'run.png'))));
  });
});

describe('the screen', () => {
  test('each rule\'s colour is where the census puts its cells', async () => {
    const soup = { rules: ELEVEN, action: 2, width: 48, height: 36, density: 0.7, seed: 4, gen: 6 };
    const page = await openPage(hashOf(soup));
    await page.selectOption('#zoom', '8');
    const cells = readRle((await download(page, 'download-rle')).toString());
    const colours = await page.$$eval('#census [data-state] .swatch', swatches =>
      swatches.map(swatch => getComputedStyle(swatch).backgroundColor.match(/[0-9]+/g).map(Number)));
    const counts = await census(page);
    const shot = join(scratch, 'screen.png');
    await page.locator('#field').screenshot({ path: shot });
    await closePage(page);
    const pixels = execFileSync('convert', [shot, '-depth', '8', 'rgb:-'], { maxBuffer: 1 << 24 });
    const width = soup.width * 8;
    const seen = new Array(colours.length).fill(0);
    for (let y = 0; y < soup.height; ++y) {
      for (let x = 0; x < soup.width; ++x) {
        const at = ((y * 8 + 4) * width + x * 8 + 4) * 3;
        const pixel = [pixels[at], pixels[at + 1], pixels[at + 2]];
        const state = cells[y][x];
        assert.deepEqual(pixel, colours[state], `cell ${x},${y} of state ${state}`);
        ++seen[state];
      }
    }
    assert.deepEqual(seen, counts);
  });
});

// The cell (x, y) of the field as a point on the screen, at its centre.
async function cellPoint(page, x, y) {
  const box = await page.locator('#field').boundingBox();
  const size = await page.evaluate(() => [document.getElementById('field').width, document.getElementById('field').height]);
  return [box.x + (x + 0.5) * box.width / size[0], box.y + (y + 0.5) * box.height / size[1]];
}

async function drawCells(page, state, cells) {
  await page.click(`#census [data-state="${state}"]`);
  assert.equal(await page.getAttribute(`#census [data-state="${state}"]`, 'aria-selected'), 'true');
  for (const [x, y] of cells) {
    const [px, py] = await cellPoint(page, x, y);
    await page.mouse.click(px, py);
  }
}

// cellquilt-run from the page's generation-0 RLE: its RLE and census after
// `generations` must be the page's.
async function assertRunsAsCellquiltRun(page, generations, rules, action) {
  const start = (await download(page, 'download-start')).toString();
  // A field drawn or pasted is a pattern, as cellquilt-run reads it.
  assert.ok(start.startsWith(`#C cellquilt-run ${action} ${rules}\n#C pattern, generation 0\n`), start);
  const startPath = join(scratch, 'drawn-0.rle');
  writeFileSync(startPath, start);
  const total = Number(await generation(page)) + generations;
  await page.fill('#steps', String(generations));
  await page.click('#step');
  await waitForGeneration(page, total);
  const csv = join(scratch, 'drawn.csv');
  const theirs = run('cellquilt-run', ['--pattern', startPath, '--generations', String(total), '--census', csv,
    String(action), rules]);
  assert.equal(theirs.status, 0, theirs.err);
  assert.equal((await download(page, 'download-rle')).toString(), theirs.out);
  assert.equal((await download(page, 'download-csv')).toString(), readFileSync(csv, 'utf8'));
  // Generation 0 is still the field the run started from.
  assert.equal((await download(page, 'download-start')).toString(), start);
  return readRle(start);
}

describe('setting up the field', () => {
  test('cells drawn in the states chosen from the table run as cellquilt-run runs their RLE', async () => {
    const page = await openPage(hashOf({ rules: THREE, action: 2, width: 40, height: 30, density: 0, seed: 1 }));
    await page.selectOption('#zoom', '8');
    // A glider of life, a block of the second rule beside it, a line of
    // the third dragged across, and one cell of it erased again.
    await drawCells(page, 1, [[3, 2], [4, 3], [2, 4], [3, 4], [4, 4]]);
    await drawCells(page, 2, [[10, 5], [11, 5], [10, 6], [11, 6], [12, 7]]);
    await page.click('#census [data-state="3"]');
    const [ax, ay] = await cellPoint(page, 5, 20);
    const [bx, by] = await cellPoint(page, 25, 20);
    await page.mouse.move(ax, ay);
    await page.mouse.down();
    await page.mouse.move(bx, by, { steps: 3 });
    await page.mouse.up();
    await drawCells(page, 0, [[6, 20]]);
    assert.deepEqual(await census(page), [40 * 30 - 5 - 5 - 20, 5, 5, 20]);
    assert.match(await page.getAttribute('#field', 'aria-label'), /generation 0; B3678\/S34678 leads with 20 cells/);

    const cells = await assertRunsAsCellquiltRun(page, 30, THREE, 2);
    assert.equal(cells[2][3], 1);
    assert.equal(cells[7][12], 2);
    assert.deepEqual(cells[20].slice(5, 26), [3, 0, ...new Array(19).fill(3)]);
    await closePage(page);
  });

  test('cells drawn while it runs, at another zoom, join the field that runs on', async () => {
    const page = await openPage(hashOf({ rules: ELEVEN, action: 3, width: 90, height: 70, density: 0.2, seed: 4 }));
    await page.selectOption('#zoom', '3');
    await page.click('#census [data-state="11"]');
    await page.click('#run');
    await page.waitForFunction(() => Number(document.getElementById('generation').textContent) > 20);
    const [ax, ay] = await cellPoint(page, 10, 60);
    const [bx, by] = await cellPoint(page, 80, 60);
    await page.mouse.move(ax, ay);
    await page.mouse.down();
    await page.mouse.move(bx, by, { steps: 5 });
    await page.mouse.up();
    await page.click('#run');
    assert.equal(await page.textContent('#run'), 'Run');
    const cells = await assertRunsAsCellquiltRun(page, 15, ELEVEN, 3);
    // Generation 0 is the field as the last cells were drawn: they are in it.
    assert.equal(cells[60][80], 11);
    await closePage(page);
  });

  test('drawing at a later generation makes that field generation 0', async () => {
    const page = await openPage(hashOf({ rules: THREE, action: 1, width: 64, height: 64, density: 0.3, seed: 9, gen: 12 }));
    await drawCells(page, 2, [[1, 1], [2, 1], [3, 1]]);
    assert.equal(await generation(page), '0');
    await assertRunsAsCellquiltRun(page, 7, THREE, 1);
    await closePage(page);
  });
});

describe('patterns in', () => {
  const PATTERN = 'x = 8, y = 5, rule = Quilt\nA.A$.2A4.B$.A4.2B$6.2B$C!\n';

  test('pasted RLE is centred on the torus of the inputs and runs as cellquilt-run runs it', async () => {
    const page = await openPage(hashOf({ rules: THREE, action: 2, width: 30, height: 21, density: 0.5, seed: 1 }));
    await page.fill('#pattern', PATTERN);
    await page.click('#paste');
    assert.equal(await generation(page), '0');
    writeFileSync(join(scratch, 'pasted.rle'), PATTERN);
    const theirs = run('cellquilt-run', ['--pattern', join(scratch, 'pasted.rle'), '--torus', '30x21',
      '--generations', '0', '2', THREE]);
    assert.equal((await download(page, 'download-rle')).toString(), theirs.out);
    await assertRunsAsCellquiltRun(page, 25, THREE, 2);
    await closePage(page);
  });

  test('the hash of a drawn or pasted field says so and gives no generation; its link opens the soup at 0', async () => {
    const soup = { rules: THREE, action: 2, width: 40, height: 30, density: 0.5, seed: 3 };
    const page = await openPage(hashOf({ ...soup, gen: 5 }));
    const hash = () => page.evaluate(() => location.hash);
    assert.match(await hash(), /&seed=3&gen=5$/);
    await drawCells(page, 2, [[3, 3], [4, 3]]);
    assert.match(await hash(), /&seed=3&field=drawn$/);
    await page.click('#step');
    assert.equal(await generation(page), '1');
    assert.match(await hash(), /&seed=3&field=drawn$/);
    await page.fill('#pattern', PATTERN);
    await page.click('#paste');
    assert.match(await hash(), /&seed=3&field=pasted$/);
    await page.click('#step');
    assert.match(await hash(), /&seed=3&field=pasted$/);
    // A new soup is the soup of the link again.
    await page.click('#reset');
    assert.match(await hash(), /&seed=3$/);
    await closePage(page);

    const linked = await openPage(hashOf({ ...soup, field: 'drawn' }));
    assert.equal(await generation(linked), '0');
    assert.match(await linked.textContent('#message'), /field drawn on the page, which a link does not hold/);
    assert.match(await linked.evaluate(() => location.hash), /&seed=3$/);
    const fresh = await openPage(hashOf(soup));
    assert.equal((await download(linked, 'download-rle')).toString(), (await download(fresh, 'download-rle')).toString());
    await closePage(linked);
    await closePage(fresh);
  });

  test('a torus of its own sets the torus; a file opened or dropped is read the same way', async () => {
    const page = await openPage(hashOf({ rules: ELEVEN, action: 0, width: 30, height: 21 }));
    const torus = 'x = 3, y = 3, rule = Quilt:T50,40\n.K$3E$A!\n';
    const path = join(scratch, 'torus.rle');
    writeFileSync(path, torus);
    await page.setInputFiles('#open', path);
    await page.waitForFunction(() => document.getElementById('field').width === 50);
    assert.equal(await page.inputValue('#width'), '50');
    assert.equal(await page.inputValue('#height'), '40');
    const theirs = run('cellquilt-run', ['--pattern', path, '--generations', '0', '0', ELEVEN]);
    assert.equal((await download(page, 'download-rle')).toString(), theirs.out);

    await page.evaluate(text => {
      const data = new DataTransfer();
      data.items.add(new File([text], 'dropped.rle'));
      document.getElementById('field-box').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true }));
    }, 'x = 2, y = 1, rule = Quilt:T20,10\n2B!\n');
    await page.waitForFunction(() => document.getElementById('field').width === 20);
    assert.deepEqual(await census(page), [198, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    await closePage(page);
  });

  test('a refused pattern shows cellquilt-run\'s fault with its line and column, and the field stays', async () => {
    const page = await openPage(hashOf({ rules: 'life,seeds', action: 2, width: 30, height: 20, gen: 3 }));
    const before = await census(page);
    for (const [text, size] of [['x = 3, y = 1, rule = Q\nA$Z!\n', '30x20'], ['x = 40, y = 1\n40A!\n', '30x20'],
      ['x = 1, y = 1\nC!\n', '30x20']]) {
      const path = join(scratch, 'bad.rle');
      writeFileSync(path, text);
      const theirs = run('cellquilt-run', ['--pattern', path, '--torus', size, '2', 'life,seeds']);
      assert.notEqual(theirs.status, 0);
      await page.fill('#pattern', text);
      await page.click('#paste');
      assert.equal(await page.textContent('#message'),
        theirs.err.replace(`cellquilt-run: ${path}: `, 'cellquilt-run: ').replace('cellquilt-run: ', 'the pasted text: '));
      assert.equal(await generation(page), '3');
      assert.deepEqual(await census(page), before);
    }
    assert.match(await page.textContent('#message'), /^the pasted text: line 2, column 1: /);
    await closePage(page);
  });
});

describe('bounded', () => {
  test('the census download thins itself past its limit, as the chart does, and says so', async () => {
    const gen = 140000;
    const page = await openPage(hashOf({ rules: 'life', action: 0, width: 8, height: 8, density: 0.5, seed: 3, gen }));
    const csv = join(scratch, 'long.csv');
    const theirs = run('cellquilt-run', ['--soup', '8x8', '--seed', '3', '--generations', String(gen), '--census', csv,
      '0', 'life']);
    assert.equal(theirs.status, 0, theirs.err);
    const [header, ...rows] = readFileSync(csv, 'utf8').trimEnd().split('\n');
    // Past 65,536 rows every second is dropped, and past twice that every
    // second again: every 4th generation is kept, and the last.
    const kept = rows.filter((row, g) => g % 4 === 0 || g === gen);
    assert.equal((await download(page, 'download-csv')).toString(), [header, ...kept].join('\n') + '\n');
    assert.match(await page.textContent('#census-holds'), /every 4th generation from 0, and the last, 140000/);
    await closePage(page);
  });

  test('the first slice of a large quilt after a small one runs a generation, not the small one\'s count', async () => {
    const page = await openPage(hashOf({ rules: THREE, action: 2, width: 8, height: 8, density: 0.5, seed: 1 }));
    await page.click('#run');
    await page.waitForFunction(() => Number(document.getElementById('generation').textContent) > 100000);
    await page.click('#run');
    await page.fill('#width', '2048');
    await page.fill('#height', '2048');
    await page.press('#height', 'Enter');
    assert.equal(await generation(page), '0');
    await page.click('#run');
    await page.waitForFunction(() => Number(document.getElementById('generation').textContent) >= 1);
    await page.click('#run');
    // A slice sized by the 8x8 torus would run thousands of generations of
    // this one before the first frame.
    assert.ok(Number(await generation(page)) < 100, await generation(page));
    await closePage(page);
  });
});

describe('the smaller faults', () => {
  test('without WebAssembly every control that needs it is disabled, and the page says why', async () => {
    const page = await newPage('', undefined, () => { delete globalThis.WebAssembly; });
    await page.waitForFunction(() => document.getElementById('message').textContent.startsWith('The page stopped'));
    const enabled = await page.$$eval('button, #open', controls =>
      controls.filter(control => !control.disabled).map(control => control.id));
    assert.deepEqual(enabled, []);
    await page.context().close();
  });

  test('what was typed is quoted; a refusal leaves no field; links leave the select of actions as it is', async () => {
    const page = await openPage(hashOf({ rules: THREE, action: 2, width: 64, height: 64 }));
    assert.equal(await page.isVisible('#field'), true);
    await page.fill('#width', 'abc');
    await page.press('#width', 'Enter');
    assert.equal(await page.textContent('#message'), "Width 'abc' is not a whole number from 1 to 4096");
    assert.equal(await page.isVisible('#field'), false);
    await page.fill('#width', '64');
    await page.press('#width', 'Enter');
    assert.equal(await page.isVisible('#field'), true);
    for (const action of ['4', '7', 'x9']) {
      await page.evaluate(hash => { location.hash = hash; }, hashOf({ rules: THREE, action, width: 32, height: 32 }));
      await page.waitForFunction(action => location.hash.includes(`action=${action}`) || document.getElementById('generation').textContent === '–', action);
    }
    assert.deepEqual(await page.$$eval('#action option', options => options.map(option => option.value)), ['0', '1', '2', '3']);
    await closePage(page);
  });

  test('the rule name names the downloads, is kept in the hash, and is checked as cellquilt-golly checks it', async () => {
    const page = await openPage(hashOf({ rules: THREE, action: 3, width: 40, height: 30, seed: 2, name: 'Duel-2' }));
    assert.equal(await page.inputValue('#name'), 'Duel-2');
    const rule = await downloadNamed(page, 'download-rule');
    assert.equal(rule.name, 'Duel-2.rule');
    assert.equal(rule.bytes.toString(), run('cellquilt-golly', ['3', THREE, 'Duel-2']).out);
    const rle = await downloadNamed(page, 'download-rle');
    assert.equal(rle.name, 'Duel-2.rle');
    assert.equal(rle.bytes.toString(), run('cellquilt-run', ['--soup', '40x30', '--seed', '2', '--generations', '0',
      '--rule-name', 'Duel-2', '3', THREE]).out);
    assert.equal((await downloadNamed(page, 'download-csv')).name, 'Duel-2-census.csv');
    assert.equal((await downloadNamed(page, 'download-start')).name, 'Duel-2-0.rle');
    assert.match((await downloadNamed(page, 'download-svg')).bytes.toString(), /^<svg|^<\?xml/);
    await page.click('#step');
    assert.match(await page.evaluate(() => location.hash), /&name=Duel-2&gen=1$/);
    await page.fill('#name', 'a.b');
    await page.press('#name', 'Enter');
    assert.equal(await page.textContent('#message'), run('cellquilt-golly', ['3', THREE, 'a.b']).err);
    assert.equal(await generation(page), '–');
    await closePage(page);
  });

  test('every control has a name; the canvas, the table and the chart say what they show', async () => {
    const page = await openPage(hashOf({ rules: 'life,seeds', action: 2, width: 32, height: 32, seed: 5, gen: 4 }));
    const tree = await page.locator('body').ariaSnapshot();
    for (const line of tree.split('\n')) {
      if (/^\s*- (button|textbox|combobox|spinbutton|checkbox)\b/.test(line)) assert.match(line, /"[^"]+"/, line);
    }
    assert.match(tree, /- textbox "Seed"/);
    assert.match(tree, /- button "Random seed"/);
    assert.match(tree, /- table "Cells of each state/);
    const counts = await census(page);
    const leader = counts[1] >= counts[2] ? ['life', counts[1]] : ['seeds', counts[2]];
    assert.equal(await page.getAttribute('#field', 'aria-label'),
      `The field, 32 by 32 cells, at generation 4; ${leader[0]} leads with ${leader[1]} cells`);
    const alt = await page.getAttribute('#chart', 'alt');
    assert.match(alt, /generations 0 to 4/);
    await page.click('#step');
    assert.match(await page.getAttribute('#chart', 'alt'), /generations 0 to 5/);
    assert.equal(await page.locator('a[href="#"]').count(), 0);
    await closePage(page);
  });
});

describe('the field\'s box', () => {
  const LONG_SEED = '9'.repeat(300);
  for (const width of [390, 1400, 1920]) {
    test(`at ${width} px the page is never wider than the window`, async () => {
      const page = await openPage(hashOf({ rules: THREE, action: 2, width: 256, height: 256 }), { width, height: 900 });
      const fits = async what => {
        const [scroll, inner] = await page.evaluate(() => [document.documentElement.scrollWidth, innerWidth]);
        assert.ok(scroll <= inner, `${what}: ${scroll} > ${inner}`);
      };
      await fits('the default page');
      for (const zoom of ['8', '16', 'fit']) {
        await page.selectOption('#zoom', zoom);
        await fits(`zoom ${zoom}`);
      }
      await page.fill('#width', '4096');
      await page.fill('#height', '64');
      await page.press('#height', 'Enter');
      await fits('a 4096x64 torus');
      const [canvasBox, fieldBox] = [await page.locator('#field').boundingBox(), await page.locator('#field-box').boundingBox()];
      assert.ok(canvasBox.width <= fieldBox.width + 0.5 && canvasBox.height <= fieldBox.height + 0.5);
      await page.selectOption('#zoom', '8');
      await page.selectOption('#zoom', 'fit');
      assert.ok((await page.locator('#field').boundingBox()).width <= fieldBox.width + 0.5);
      await page.fill('#seed', LONG_SEED);
      await page.press('#seed', 'Enter');
      await fits('a 300-digit seed refused');
      await page.fill('#rules', `${ELEVEN},${'B3/S23'.repeat(60)}`);
      await page.press('#rules', 'Enter');
      await fits('a long list refused');
      if (width === 390) {
        await page.fill('#rules', THREE);
        await page.fill('#seed', '1');
        await page.press('#seed', 'Enter');
        const field = await page.locator('#field-box').boundingBox();
        assert.ok(field.y < (await page.locator('#settings').boundingBox()).y, 'the field comes first');
        assert.ok(field.y < 900, 'the field starts above the fold');
        // The chart keeps a width at which its labels can be read.
        assert.ok((await page.locator('#chart').boundingBox()).width >= 700);
        await fits('the chart');
      }
      await closePage(page);
    });
  }

  test('the wheel zooms around the pointer, a middle-button or Space drag pans, and neither draws', async () => {
    const page = await openPage(hashOf({ rules: THREE, action: 2, width: 100, height: 80, density: 0 }));
    const [px, py] = await cellPoint(page, 30, 20);
    await page.mouse.move(px, py);
    const before = await page.locator('#field').boundingBox();
    await page.mouse.wheel(0, -100);
    await page.mouse.wheel(0, -100);
    const after = await page.locator('#field').boundingBox();
    assert.ok(after.width > before.width * 1.5);
    const [qx, qy] = await cellPoint(page, 30, 20);
    assert.ok(Math.abs(qx - px) < after.width / 100 && Math.abs(qy - py) < after.height / 80);

    await page.mouse.down({ button: 'middle' });
    await page.mouse.move(px + 50, py + 30);
    await page.mouse.up({ button: 'middle' });
    let moved = await page.locator('#field').boundingBox();
    assert.ok(Math.abs(moved.x - after.x - 50) < 1 && Math.abs(moved.y - after.y - 30) < 1);

    await page.click('h1');
    await page.keyboard.down('Space');
    await page.mouse.move(px, py);
    await page.mouse.down();
    await page.mouse.move(px - 40, py);
    await page.mouse.up();
    await page.keyboard.up('Space');
    const panned = await page.locator('#field').boundingBox();
    assert.ok(Math.abs(panned.x - moved.x + 40) < 1);
    assert.equal(await generation(page), '0');
    assert.equal((await census(page))[0], 8000);
    await closePage(page);
  });

  test('a step of N moves N generations; a slow speed runs a few generations a second', async () => {
    const soup = { rules: ELEVEN, action: 1, width: 60, height: 50, density: 0.5, seed: 3 };
    const page = await openPage(hashOf(soup));
    await page.fill('#steps', '37');
    await page.click('#step');
    await waitForGeneration(page, 37);
    const linked = await openPage(hashOf({ ...soup, gen: 37 }));
    assert.deepEqual(await census(page), await census(linked));
    await closePage(linked);
    await page.fill('#steps', 'ten');
    await page.click('#step');
    assert.match(await page.textContent('#message'), /Step 'ten' is not/);
    await page.selectOption('#speed', '3');
    await page.click('#run');
    await page.waitForFunction(() => Number(document.getElementById('generation').textContent) >= 38);
    await page.click('#run');
    assert.ok(Number(await generation(page)) <= 40, await generation(page));
    await closePage(page);
  });
});
