// The web page's memory over a long run of a small torus, through the
// DevTools protocol: the JavaScript heap and the WebAssembly memory every
// million generations, until GENERATIONS (10 million) or LIMIT_S seconds.
//
//   node bench/page_memory.mjs PAGE [GENERATIONS] [LIMIT_S]
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const require = createRequire(resolve('tests/browser/package.json'));
const { chromium } = require('playwright-core');
const [pagePath = 'build-web/index.html', generationsText = '10000000', limitText = '600'] = process.argv.slice(2);
const goal = Number(generationsText), limit = Number(limitText) * 1000;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run'],
});
const page = await browser.newPage();
const cdp = await page.context().newCDPSession(page);
await page.goto(`${pathToFileURL(resolve(pagePath)).href}#rules=life&action=0&width=8&height=8&density=0.5&seed=1`);
await page.waitForFunction(() => document.getElementById('generation').textContent === '0');
await page.click('#run');
const begin = Date.now();
let next = 0, most = 0;
const mib = bytes => (bytes / 1048576).toFixed(1);
console.log('| generation | seconds | JS heap used (MiB) | other array buffers (MiB) | WebAssembly memory (MiB) |');
console.log('|---|---|---|---|---|');
for (;;) {
  const generation = Number(await page.textContent('#generation'));
  if (generation >= next || generation >= goal || Date.now() - begin > limit) {
    await cdp.send('HeapProfiler.collectGarbage');
    // The heap's objects, and the array buffers outside it (the in-memory
    // files' contents among them).
    const { usedSize, backingStorageSize = 0 } = await cdp.send('Runtime.getHeapUsage');
    const wasm = await page.evaluate(() => HEAPU8.length);
    const buffers = Math.max(0, backingStorageSize - wasm);
    most = Math.max(most, usedSize + buffers + wasm);
    console.log(`| ${generation} | ${((Date.now() - begin) / 1000).toFixed(0)} | ${mib(usedSize)} | ${mib(buffers)} | ` +
      `${mib(wasm)} |`);
    next += 1000000;
    if (generation >= goal || Date.now() - begin > limit) break;
  }
  await page.waitForTimeout(200);
}
console.log(`most, all three together: ${mib(most)} MiB`);
await browser.close();
