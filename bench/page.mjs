// The web page's speed in headless Chromium: generations a second at
// 512x512, three and eleven rules, measured from the page's own generation
// count over a fixed time once it has run for a while; beside it the
// native cellquilt-run on one thread, and how long a pause takes to land.
//
//   node bench/page.mjs PAGE BIN [RUNS]   (bench/page builds both and runs it)
import { spawnSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const require = createRequire(resolve('tests/browser/package.json'));
const { chromium } = require('playwright-core');
const [pagePath = 'build-web/index.html', bin = 'build', runsText = '5'] = process.argv.slice(2);
const runs = Number(runsText);
const CASES = [
  ['3 rules', 'life,B36/S23,B3678/S34678'],
  ['11 rules', 'life,seeds,23/36,B1,B12S5,B36/S23,B2/S,B3678/S34678,B35678/S5678,B368/S245,B34/S34'],
];
const WARM_MS = 2000, MEASURE_MS = 5000, NATIVE_GENERATIONS = 5000;

// min / median / max
const summary = (values, digits = 0) => {
  const sorted = [...values].sort((a, b) => a - b);
  return [sorted[0], sorted[sorted.length >> 1], sorted[sorted.length - 1]].map(v => v.toFixed(digits)).join(' / ');
};

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run'],
});
const url = pathToFileURL(resolve(pagePath)).href;
console.log('| Rules | page (gen/s) | native, 1 thread (gen/s) | page / native, run by run | pause lands in (ms) |');
console.log('|---|---|---|---|---|');
for (const [name, rules] of CASES) {
  const rates = [], natives = [], pauses = [];
  for (let run = 0; run < runs; ++run) {
    const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
    await page.goto(`${url}#rules=${rules}&action=2&width=512&height=512&density=0.5&seed=${run + 1}`);
    await page.waitForFunction(() => document.getElementById('generation').textContent === '0');
    await page.click('#run');
    await page.waitForTimeout(WARM_MS);
    const mark = () => page.evaluate(() => [performance.now(), Number(document.getElementById('generation').textContent)]);
    const [t0, g0] = await mark();
    await page.waitForTimeout(MEASURE_MS);
    const [t1, g1] = await mark();
    rates.push((g1 - g0) * 1000 / (t1 - t0));
    pauses.push(await page.evaluate(() => new Promise(done => {
      const begin = performance.now();
      document.getElementById('run').click();
      const check = () => document.getElementById('run').textContent === 'Run' ? done(performance.now() - begin)
        : setTimeout(check, 0);
      check();
    })));
    await page.close();

    const native = spawnSync(join(bin, 'cellquilt-run'), ['--threads', '1', '--soup', '512x512', '--seed',
      String(run + 1), '--generations', String(NATIVE_GENERATIONS), '--out', '/dev/null', '2', rules],
    { encoding: 'utf8' });
    natives.push(Number(/([0-9]+) generations\/s/.exec(native.stderr)[1]));
  }
  const ratios = rates.map((rate, k) => rate / natives[k]);
  console.log(`| ${name} | ${summary(rates)} | ${summary(natives)} | ${summary(ratios, 2)} | ${summary(pauses)} |`);
}
await browser.close();
