// The cost of one animation frame of the mist-gate scene in Chromium, at window scale 1 and 2, with the
// gate busy (sound, fog pouring out). Prints the median and the 95th percentile in milliseconds; a
// 60 Hz display leaves 16.7 ms for everything. Run: node bench/scene-frame.mjs
import { launchChromium, openPage } from '../tests/page/support/chromium.mjs';
import { servePage } from '../tools/page-server.mjs';

const FRAMES = 600;

async function measure(browser, url, scale) {
    const viewport = { width: Math.round(916 * scale), height: Math.round(576 * scale) };
    const { page, context } = await openPage(browser, url, { viewport });
    await page.evaluate((s) => {
        localStorage.setItem('qzwin2.qz-gate-lite', s === 1 ? '1' : 'fit');
    }, scale);
    await page.reload();
    await page.waitForFunction(() => window.GateLite && GateLite.scene && GateLite.scene.geometry);
    const result = await page.evaluate((frames) => {
        const scene = GateLite.scene, canvas = document.getElementById('scene');
        const c = canvas.getContext('2d');
        const times = [];
        for (let i = 0; i < frames; i++) {
            const t = i / 60, open = 0.5 + 0.5 * Math.sin(t * 3);
            const view = { dt: 1 / 60, t, lift: 0.1 + 0.9 * open, open, keyDb: -30 + 20 * open, keyShare: 0.5 + 0.3 * open,
                           active: true, bypass: false, threshold: -26, red: 40 * (1 - open),
                           thresholdText: '\u221226.0', reductionText: '\u2212' + (40 * (1 - open)).toFixed(1) + ' dB' };
            const start = performance.now();
            scene.frame(view);
            c.getImageData(0, 0, 1, 1); // wait for the drawing itself, not only its recording
            times.push(performance.now() - start);
        }
        times.sort((a, b) => a - b);
        return { median: times[frames >> 1], p95: times[Math.floor(frames * 0.95)], ratio: scene.ratio, puffs: scene.puffs,
                 pixels: canvas.width + ' x ' + canvas.height };
    }, FRAMES);
    await context.close();
    return result;
}

const server = await servePage();
const browser = await launchChromium();
try {
    for (const scale of [1, 2]) {
        const r = await measure(browser, server.url, scale);
        console.log(`scale ${scale}: canvas ${r.pixels} (pixel ratio ${r.ratio}), ${r.puffs} fog puffs out: ` +
                    `median ${r.median.toFixed(2)} ms, 95th percentile ${r.p95.toFixed(2)} ms per frame`);
    }
} finally {
    await browser.close();
    await server.close();
}
