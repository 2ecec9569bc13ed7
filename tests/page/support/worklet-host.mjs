// A minimal stand-in for the browser's audio worklet scope, so that node can run the preview's processors
// from the very module text the page adds: AudioWorkletProcessor with a recording port, registerProcessor,
// sampleRate, currentFrame and currentTime. Messages cross the port as structured clones, as they do in
// the browser.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { root } from '../../../tools/page-server.mjs';

/** The page scripts' top-level functions, by name, from the given files (paths relative to the repository). */
export function pageFunctions(files) {
    const context = vm.createContext({});
    for (const f of files) vm.runInContext(fs.readFileSync(path.join(root, f), 'utf8'), context, { filename: f });
    return context;
}

/** The gate's worklet module text, joined exactly as the gate face joins it. */
export function gateModuleText() {
    const g = pageFunctions(['Shared/web/zelvo-worklet.js', 'web/gate-dsp.js']);
    return '(' + g.zelvoGateWorklet + ')(' + g.zelvoWorkletBase + ', ' + g.zelvoGateMath + ');';
}

/**
 * Evaluates moduleText in a fresh worklet scope at the given rate and constructs the processor registered
 * as `name`. Returns:
 *   processor  the instance (its fields and methods, for white-box checks and test hooks)
 *   sent       every message the processor posted, in order
 *   post(m)    delivers a message to the processor's port, as node.port.postMessage does
 *   render(main, side, n)  one block: main and side are arrays of Float32Array channels (side optional;
 *              an empty array is an unconnected input); returns the two output channels
 *   frame      samples rendered so far
 */
export function loadProcessor(name, moduleText, sampleRate = 48000, options = {}) {
    const registered = new Map();
    const sent = [];
    class AudioWorkletProcessor {
        constructor() {
            this.port = { onmessage: null, postMessage: (m) => sent.push(structuredClone(m)) };
        }
    }
    const scope = {
        AudioWorkletProcessor, sampleRate, currentFrame: 0, currentTime: 0, console,
        registerProcessor: (n, ctor) => {
            if (registered.has(n)) throw new Error(`${n} is registered twice`);
            registered.set(n, ctor);
        },
    };
    vm.runInContext(moduleText, vm.createContext(scope), { filename: `${name}.worklet.js` });
    const Ctor = registered.get(name);
    if (!Ctor) throw new Error(`no processor registered as ${name}`);
    const processor = new Ctor({ numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], ...options });
    const host = {
        processor, sent, frame: 0,
        post(m) {
            if (processor.port.onmessage) processor.port.onmessage({ data: structuredClone(m) });
        },
        render(main, side = [], n = main[0] ? main[0].length : 128) {
            const out = [new Float32Array(n), new Float32Array(n)];
            const alive = processor.process([main, side], [out], {});
            if (alive !== true) throw new Error('the processor asked to stop');
            host.frame += n;
            scope.currentFrame = host.frame;
            scope.currentTime = host.frame / sampleRate;
            return out;
        },
    };
    return host;
}

/**
 * Renders whole stereo signals (two Float32Arrays of equal length) block by block; `each(blockIndex)`
 * runs before every block (to post messages). Returns the two output channels.
 */
export function renderSignal(host, left, right, { block = 128, side, each } = {}) {
    const outL = new Float32Array(left.length), outR = new Float32Array(left.length);
    for (let o = 0, k = 0; o < left.length; o += block, ++k) {
        if (each) each(k);
        const n = Math.min(block, left.length - o);
        const sub = (x) => x.subarray(o, o + n);
        const [l, r] = host.render([sub(left), sub(right)], side ? [sub(side[0]), sub(side[1])] : [], n);
        outL.set(l, o);
        outR.set(r, o);
    }
    return [outL, outR];
}
