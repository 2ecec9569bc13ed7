// Does a change to the page keep its look? Runs the face inside a stand-in for the plug-in on a clock that
// only the script moves: a seeded stream of reports (rest, a drum-like take, rest again, a Range move),
// the same for two versions of the page, and compares the scene's pixels and the plate's numbers on every
// display frame that both versions drew. Saves the two canvases at a few moments as PNGs to look at.
// Run: node bench/face-look.mjs [REVISION] [--motion full|calm|still] (the page at REVISION, HEAD unless
// told, against the work tree; both in that Motion setting, Full unless told: a page older than the setting
// shows Full whatever is asked)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium } from '../tests/page/support/chromium.mjs';
import { servePage, pageFolders, pageFoldersAt } from '../tools/page-server.mjs';

const args = process.argv.slice(2);
const motionAt = args.indexOf('--motion');
const MOTION = motionAt >= 0 ? args[motionAt + 1] : 'full';
const revision = args.filter((a, i) => !a.startsWith('--') && !(motionAt >= 0 && i === motionAt + 1))[0] || 'HEAD';
const FRAMES_MS = 6000;
const SHOTS_MS = [896, 2000, 3296, 4608, 5904];   // display frames, 16 ms apart

// Before the page's scripts: the plug-in's bridge, a clock of the script's own (performance.now and the
// animation frames move only with __tick, 16 ms a frame) and a note of every frame after the face's own.
function recorder(shots) {
    const listeners = {};
    window.__JUCE__ = { backend: {
        emitEvent() {},
        addEventListener(id, fn) { (listeners[id] = listeners[id] || []).push(fn); },
        removeEventListener() {},
    } };
    window.__deliver = (s) => { for (const fn of listeners.qzState || []) fn(s); };
    let now = 0, queue = [], timers = [], nextId = 1;
    performance.now = () => now;
    window.requestAnimationFrame = (cb) => { queue.push([nextId, cb]); return nextId++; };
    window.cancelAnimationFrame = (id) => { queue = queue.filter(([i]) => i !== id); };
    window.setTimeout = (cb, ms) => { timers.push([nextId, cb, now + (ms || 0)]); return nextId++; };
    window.clearTimeout = (id) => { timers = timers.filter(([i]) => i !== id); };
    window.__frames = [];
    window.__shots = [];
    function note(t) {
        const canvas = document.getElementById('scene');
        if (!canvas || !canvas.width) return;
        // the pixels inside the scene's rounded corners: what lies outside them never shows
        const w = canvas.width, ht = canvas.height, r = Math.ceil(12 * w / canvas.clientWidth);
        const d = canvas.getContext('2d').getImageData(0, 0, w, ht).data;
        let h = 0x811c9dc5;
        for (let y = 0; y < ht; y++) {
            const edgeRow = y < r || y >= ht - r;
            for (let x = 0; x < w; x++) {
                if (edgeRow && (x < r || x >= w - r)) continue;
                for (let k = (y * w + x) * 4, e = k + 4; k < e; k++) h = Math.imul(h ^ d[k], 16777619);
            }
        }
        const face = window.GateLite && GateLite.face;
        if (shots.includes(t)) window.__shots.push([t, canvas.toDataURL('image/png')]);
        window.__frames.push({ t, hash: h >>> 0, drawn: face && face.drawn,
                               model: face && [face.disp.lift, face.disp.keyDb, GateLite.scene.puffs].join(),
                               plate: ['nIn', 'nGr', 'nOut', 'mIn', 'mGr', 'mOut'].map((id) => {
                                   const e = document.getElementById(id);
                                   return id[0] === 'n' ? e.textContent : (e.firstChild && e.firstChild.style.height);
                               }).join(' ') });
    }
    // one display frame of 16 ms: the plug-in's stream (every 33 ms, from `stream`), the timers due, then
    // the frame's callbacks; a frame nobody asked for is not noted
    window.__tick = (stream) => {
        const before = now;
        now += 16;
        for (let t = Math.ceil(before / 33) * 33; t < now; t += 33) if (t > before || before === 0) stream(t);
        const fire = timers.filter(([, , at]) => at <= now);
        timers = timers.filter(([, , at]) => at > now);
        fire.forEach(([, cb]) => cb());
        const due = queue;
        queue = [];
        due.forEach(([, cb]) => cb(now));
        if (due.length) note(now);
    };
}

// the plug-in's stream at ms: at rest, then a take (a hit every 0.6 s over hiss), at rest again; Range moves
function stateAt(ms) {
    let seed = 12345 + Math.floor(ms / 33);
    const rand = () => (seed = (Math.imul(seed, 1103515245) + 12345) & 0x7fffffff) / 0x7fffffff;
    rand();
    const playing = ms > 1000 && ms < 3500, hit = playing && (ms % 600) < 90;
    const level = hit ? 0.5 + 0.4 * rand() : 0.003 * rand();
    return {
        p: { threshold: -26, range: ms > 4200 ? 70 : 40, release: 180, bypass: false },
        x: { type: 'meter', live: playing, inPk: level, outPk: hit ? level : 0.0002, key: level,
             red: hit ? 0 : 38, redMin: hit ? 0 : 36 },
        peak: 0, rms: 0, clip: 1, bpm: 120, playing, ppq: 0, hasPos: false,
    };
}

/**
 * Runs the page for `frames` display frames, or, without, until the first drawing at or after FRAMES_MS
 * (or 300 frames later, where none comes).
 * Gives every frame's notes and a screenshot of the whole face after the last.
 */
async function run(browser, folders, name, frames) {
    // the work tree's page, with every file of the given folders in place of its own
    const server = await servePage(folders === pageFolders ? [] : folders);
    const context = await browser.newContext({ viewport: { width: 900, height: 560 } });
    const page = await context.newPage();
    await page.addInitScript(recorder, SHOTS_MS);
    await page.addInitScript((m) => { localStorage.setItem('qzmotion.qz-gate-lite', m); }, MOTION);
    await page.goto(server.url);
    await page.evaluate(() => document.fonts.ready);
    const ticks = await page.evaluate(([count, least, source]) => {
        const stateAt = eval('(' + source + ')');
        const tick = () => window.__tick((ms) => window.__deliver(stateAt(ms)));
        const f = window.__frames;
        const drawnNow = () => f.length > 1 && f.at(-1).drawn !== f.at(-2).drawn && f.at(-1).t === performance.now();
        let i = 0;
        if (count) for (; i < count; i++) tick();
        // a face that draws nothing more (Calm and Still at rest) ends the run a few seconds on
        else for (; (i < least || !drawnNow()) && i < least + 300; i++) tick();
        return i;
    }, [frames, FRAMES_MS / 16, stateAt.toString()]);
    const notes = await page.evaluate(() => window.__frames);
    const face = await page.locator('#app').screenshot();
    for (const [t, url] of await page.evaluate(() => window.__shots))
        fs.writeFileSync(path.join(os.tmpdir(), `zelvo-look-${name}-${t}.png`),
                         Buffer.from(url.split(',')[1], 'base64'));
    await context.close();
    await server.close();
    return { notes, face, ticks };
}

/** How two screenshots of the same size differ: pixels that differ and the largest step in a channel. */
async function pictureDifference(browser, a, b) {
    const page = await browser.newPage();
    const result = await page.evaluate(async ([x, y]) => {
        const load = async (b64) => {
            const img = new Image();
            img.src = 'data:image/png;base64,' + b64;
            await img.decode();
            const c = document.createElement('canvas');
            c.width = img.width;
            c.height = img.height;
            const g = c.getContext('2d');
            g.drawImage(img, 0, 0);
            return g.getImageData(0, 0, c.width, c.height).data;
        };
        const [p, q] = [await load(x), await load(y)];
        let pixels = 0, largest = 0;
        for (let i = 0; i < p.length; i += 4) {
            let step = 0;
            for (let k = 0; k < 4; k++) step = Math.max(step, Math.abs(p[i + k] - q[i + k]));
            if (step) pixels += 1;
            largest = Math.max(largest, step);
        }
        return { pixels, largest };
    }, [a.toString('base64'), b.toString('base64')]);
    await page.close();
    return result;
}

const browser = await launchChromium();
try {
    const now = await run(browser, pageFolders, 'after');
    const then = await run(browser, pageFoldersAt(revision), 'before', now.ticks);
    const [before, after] = [then.notes, now.notes];
    const byTime = new Map(before.map((f) => [f.t, f]));
    let compared = 0, held = 0, differ = [];
    // the display frames at which a version drew; where only one of them drew (their rates at rest may
    // differ), the other shows an earlier drawing, so only frames both drew are compared pixel for pixel
    const drawings = (notes) => new Set(notes.filter((f, i) => i === 0 || f.drawn !== notes[i - 1].drawn).map((f) => f.t));
    const drawnAt = drawings(after), drawnBefore = drawings(before);
    after.forEach((f) => {
        const old = byTime.get(f.t);
        if (!old) return;
        if (!drawnAt.has(f.t) || !drawnBefore.has(f.t)) {
            held += 1;   // not drawn by both: a canvas keeps its last drawing
            if (f.plate !== old.plate) differ.push(`${f.t} ms: plate ${old.plate} / ${f.plate}`);
            return;
        }
        compared += 1;
        if (f.hash !== old.hash) differ.push(`${f.t} ms: scene pixels differ ${old.model} / ${f.model}`);
        if (f.plate !== old.plate) differ.push(`${f.t} ms: plate ${old.plate} / ${f.plate}`);
    });
    console.log(`${revision} against the work tree: ${before.length} and ${after.length} display frames run, ` +
                `${drawnBefore.size} and ${drawnAt.size} drawings; ${compared} drawn by both compared pixel for pixel, ` +
                `${held} drawn by one or neither (plate compared)`);
    console.log(differ.length ? `DIFFERENT on ${differ.length} frames:\n  ` + differ.slice(0, 20).join('\n  ') : 'identical');
    const whole = await pictureDifference(browser, then.face, now.face);
    fs.writeFileSync(path.join(os.tmpdir(), 'zelvo-look-before-face.png'), then.face);
    fs.writeFileSync(path.join(os.tmpdir(), 'zelvo-look-after-face.png'), now.face);
    console.log(`the whole face after ${after.at(-1).t} ms: ${whole.pixels} pixels differ, by at most ${whole.largest} ` +
                'in a channel');
    console.log(`canvases at ${SHOTS_MS.join(', ')} ms and the faces: ` +
                path.join(os.tmpdir(), 'zelvo-look-{before,after}-{MS,face}.png'));
    process.exitCode = differ.length ? 1 : 0;
} finally {
    await browser.close();
}
