// The browser preview's audio engine and its test sounds, added to the series' global Zelvo:
//   Zelvo.preview(o)  the engine that plays a test sound through the face's processor (an audio worklet);
//                     inside the plug-in a substitute that talks to the plug-in's engine instead
//   Zelvo.sounds      { pinkNoise, drumLoop }: functions of an audio context returning a looping buffer;
//                     each also has .samples(rate) -> [left, right] Float32Arrays, a pure function that
//                     runs anywhere (node included)
//   Zelvo.synth       the building blocks of those sounds, shared with a face's own sound: the noise
//                     sequence, sample counts, a stereo bed that hits are added into, buffers
(function (Zelvo) {
    "use strict";

    const TWO_PI = 6.283185307179586;

    // ---- building blocks ------------------------------------------------------------------------

    // The noise sequence: a linear congruential generator whose product is taken in double precision
    // and cut to its low 31 bits; each value is divided by 2^30 - 1, minus 1 (so -1 to 1).
    function noise(seed) {
        let s = seed;
        return function next() {
            s = (s * 1103515245 + 12345) & 0x7fffffff; // & keeps the low 32 bits of the rounded product
            return s / 1073741823 - 1;
        };
    }

    // A time in samples: the nearest whole number, halves to even.
    function samplesOf(seconds, rate) {
        const x = seconds * rate;
        let n = Math.round(x);
        if (n - x === 0.5 && n % 2 !== 0) n -= 1;
        return n;
    }

    // A stereo bed of doubles that hits are added into. A hit that runs past the end wraps round to
    // the start when `wrap` is set, and is cut at the end otherwise.
    function bed(seconds, rate, wrap) {
        const n = samplesOf(seconds, rate);
        return { rate: rate, wrap: wrap, l: new Float64Array(n), r: new Float64Array(n) };
    }

    // Adds voice(t) from `at` seconds for `seconds`, faded in over `fadeIn` seconds (0: no fade),
    // panned by p: left gain min(1, 1 - p), right gain min(1, 1 + p).
    function addHit(b, at, seconds, fadeIn, pan, voice) {
        const rate = b.rate, length = b.l.length, start = samplesOf(at, rate), n = samplesOf(seconds, rate);
        const gl = Math.min(1, 1 - pan), gr = Math.min(1, 1 + pan);
        for (let j = 0; j < n; j++) {
            let i = start + j;
            if (i >= length) {
                if (!b.wrap) return;
                i %= length;
            }
            const t = j / rate;
            const v = voice(t) * (fadeIn > 0 ? Math.min(1, t / fadeIn) : 1);
            b.l[i] += v * gl;
            b.r[i] += v * gr;
        }
    }

    // The factor that brings the bed's largest sample on either side to `peak` (0 for a silent bed).
    function scaleTo(b, peak) {
        let most = 0;
        for (let i = 0; i < b.l.length; i++) most = Math.max(most, Math.abs(b.l[i]), Math.abs(b.r[i]));
        return most > 0 ? peak / most : 0;
    }

    function scaled(x, k) {
        const out = new Float32Array(x.length);
        for (let i = 0; i < x.length; i++) out[i] = x[i] * k;
        return out;
    }

    // An audio buffer at the context's rate holding the given channels.
    function toBuffer(ctx, channels) {
        const buffer = ctx.createBuffer(channels.length, channels[0].length, ctx.sampleRate);
        channels.forEach(function (x, c) { buffer.copyToChannel(x, c); });
        return buffer;
    }

    // A sound: a function of the audio context, with its pure sample maker as .samples(rate).
    function sound(samples) {
        const make = function (ctx) { return toBuffer(ctx, samples(ctx.sampleRate)); };
        make.samples = samples;
        return make;
    }

    // ---- the drum loop: two bars at 104 beats per minute, hits cut at the end, peak 0.7 ----------
    // Noise (seeded 7) is drawn in the order the hits are added: kicks, snares, hats.

    const LOOP_BEAT = 60 / 104;

    function loopKick(next) {
        return function (t) {
            const cycles = 45 * t + 3.6 * (1 - Math.exp(-t / 0.03));
            const click = t < 0.004 ? 0.3 * next() : 0;
            return 0.95 * Math.sin(TWO_PI * cycles) * Math.exp(-t / 0.2) + click;
        };
    }

    function loopSnare(next, level) {
        return function (t) {
            return level * (0.5 * next() * Math.exp(-t / 0.085) + 0.4 * Math.sin(TWO_PI * 190 * t) * Math.exp(-t / 0.05));
        };
    }

    // The difference of successive noise values: a bright, thin tick.
    function loopHat(next, level) {
        let last = next();
        return function (t) {
            const v = next(), d = v - last;
            last = v;
            return level * d * Math.exp(-t / 0.028);
        };
    }

    function loopBass(f, seconds) {
        return function (t) {
            const tone = Math.sin(TWO_PI * f * t) + 0.3 * Math.sin(2 * TWO_PI * f * t) + 0.12 * Math.sin(3 * TWO_PI * f * t);
            const level = 0.55 * Math.exp(-t / 0.25) + 0.45;
            return 0.3 * tone * level * Math.min(1, (seconds - t) / 0.02);
        };
    }

    function drumLoopSamples(rate) {
        const b = bed(8 * LOOP_BEAT, rate, false), next = noise(7);
        [0, 1.5, 2, 4, 5.5, 6, 6.75].forEach(function (beat) { addHit(b, beat * LOOP_BEAT, 0.6, 0, 0, loopKick(next)); });
        [1, 3, 5, 7].forEach(function (beat) { addHit(b, beat * LOOP_BEAT, 0.4, 0, 0.1, loopSnare(next, 1)); });
        addHit(b, 7.5 * LOOP_BEAT, 0.3, 0, -0.1, loopSnare(next, 0.5));
        for (let h = 0; h < 16; h++)
            addHit(b, h * 0.5 * LOOP_BEAT, 0.15, 0, h % 2 ? 0.35 : -0.35, loopHat(next, h % 2 ? 0.2 : 0.11));
        const noteSeconds = 2 * LOOP_BEAT - 0.02;
        [55, 55, 65.41, 49].forEach(function (f, k) { addHit(b, 2 * k * LOOP_BEAT, noteSeconds, 0.006, 0, loopBass(f, noteSeconds)); });
        const k = scaleTo(b, 0.7);
        return [scaled(b.l, k), scaled(b.r, k)];
    }

    // ---- pink noise: 8 s, each channel its own white noise through the seven-term pink filter ----

    const PINK_RMS = Math.pow(10, -18 / 20);

    // White noise for the pink filter, -1 to 1: a full-period 32-bit linear congruential sequence.
    // (The drums' noise sequence, rounded in double precision, settles into a cycle of 10466 values:
    // fine for short hits, but a steady noise made from it would buzz at that period.)
    function white(seed) {
        let s = seed >>> 0;
        return function next() {
            s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
            return s / 2147483648 - 1;
        };
    }
    const PINK_SEEDS = [1009, 2027];

    function pinkChannel(n, white) {
        const x = new Float64Array(n);
        let b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0;
        for (let i = 0; i < n; i++) {
            const w = white();
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.969 * b2 + w * 0.153852;
            b3 = 0.8665 * b3 + w * 0.3104856;
            b4 = 0.55 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.016898;
            x[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
            b6 = w * 0.115926;
            sum += x[i] * x[i];
        }
        return scaled(x, sum > 0 ? PINK_RMS / Math.sqrt(sum / n) : 0);
    }

    function pinkNoiseSamples(rate) {
        const n = samplesOf(8, rate);
        return PINK_SEEDS.map(function (seed) { return pinkChannel(n, white(seed)); });
    }

    Zelvo.synth = { noise: noise, samplesOf: samplesOf, bed: bed, addHit: addHit, scaleTo: scaleTo, toBuffer: toBuffer };
    Zelvo.sounds = { pinkNoise: sound(pinkNoiseSamples), drumLoop: sound(drumLoopSamples) };

    // ---- the preview engine ----------------------------------------------------------------------

    const MUTE_DB = -60;
    const LIVE_LABEL = "Live input \u00b7 monitor muted";

    // The monitor level: -60 dB and below is silence.
    function monitorGain(db) {
        db = Number(db);
        return db > MUTE_DB ? Math.pow(10, db / 20) : 0;
    }

    // The page address's "rate" query when it is a sample rate from 8000 to 192000, else 0.
    function queryRate() {
        const v = Number(new URLSearchParams(window.location.search).get("rate"));
        return v >= 8000 && v <= 192000 ? v : 0;
    }

    function monitorDb(els) { return els.monitor ? Number(els.monitor.value) : 0; }

    function kHz(rate) { return (rate / 1000).toFixed(1) + " kHz"; }

    function moduleAddress(code) { return "data:text/javascript;charset=utf-8," + encodeURIComponent(code); }

    function listen(el, type, fn) { if (el) el.addEventListener(type, fn); }

    // The audio graph: source(s) -> worklet node (side-chain through a gain into input 1) -> monitor -> out.
    function buildGraph(a, o, ctx) {
        const inputs = o.inputs === 2 ? 2 : 1;
        const node = new AudioWorkletNode(ctx, o.name, {
            numberOfInputs: inputs, numberOfOutputs: 1, outputChannelCount: [2],
            channelCount: 2, channelCountMode: "explicit",
        });
        if (inputs === 2) {
            a.side = ctx.createGain();
            a.side.connect(node, 0, 1);
        }
        a.monitor = ctx.createGain();
        a.monitor.gain.value = monitorGain(monitorDb(o.els || {}));
        node.connect(a.monitor).connect(ctx.destination);
        node.port.onmessage = function (e) { if (o.onMessage) o.onMessage(e.data); };
        a.node = node;
    }

    async function makeEngine(a, o) {
        const rate = queryRate(), options = { latencyHint: "interactive" };
        if (rate) options.sampleRate = rate;
        const ctx = new AudioContext(options);
        try {
            await ctx.audioWorklet.addModule(moduleAddress(o.code));
            a.ctx = ctx;
            buildGraph(a, o, ctx);
        } catch (e) {
            a.ctx = a.node = a.side = a.monitor = null;
            ctx.close();
            throw e;
        }
        if (o.onReady) o.onReady(a);
        return a;
    }

    function makePreview(o) {
        const els = o.els || {}, kept = {};
        let making = null, turn = 0;
        const a = { ctx: null, node: null, side: null, monitor: null, playing: false, file: null, sources: [], stream: null };

        function say(text) { if (els.status) els.status.textContent = text; }
        function pick() { if (els.file) els.file.click(); }
        function failed(e) {
            a.stop();
            say("Audio could not start: " + (e && e.message ? e.message : String(e)));
        }
        function button(on) {
            if (!els.play) return;
            els.play.textContent = on ? "Stop" : "Play";
            els.play.classList.toggle("on", on);
        }
        function menuText(value) {
            const option = els.source && Array.from(els.source.options).find(function (x) { return x.value === value; });
            return option ? option.textContent : value;
        }
        function once(key, make) { return kept[key] || (kept[key] = make()); }

        a.post = function (m) { if (a.node) a.node.port.postMessage(m); };

        // Makes the engine once; a failed attempt is forgotten so that the next start tries again.
        a.ensure = function () {
            if (!making) making = makeEngine(a, o).catch(function (e) { making = null; throw e; });
            return making;
        };

        // The sound for a menu value: a custom sound, the loaded file, pink noise or the drum loop.
        function chosen(value) {
            if (o.custom && Object.prototype.hasOwnProperty.call(o.custom, value))
                return once("custom:" + value, function () {
                    return Object.assign({ label: menuText(value) }, o.custom[value](a.ctx));
                });
            if (value === "file") return { main: a.file.buffer, label: a.file.name };
            if (value === "pink") return once("pink", function () { return { main: Zelvo.sounds.pinkNoise(a.ctx), label: "Pink noise" }; });
            return once("loop", function () { return { main: Zelvo.sounds.drumLoop(a.ctx), label: "Drum loop" }; });
        }

        function loopOf(buffer, into, when) {
            const src = a.ctx.createBufferSource();
            src.buffer = buffer;
            src.loop = true;
            src.connect(into);
            src.start(when);
            a.sources.push(src);
        }

        function playBuffer(value) {
            const s = chosen(value), when = a.ctx.currentTime + 0.05;
            loopOf(s.main, a.node, when);
            if (s.side && a.side) loopOf(s.side, a.side, when);
            return s.label;
        }

        // The live input, with the monitor muted first so that a microphone cannot howl.
        async function playLive() {
            if (els.monitor) els.monitor.value = String(MUTE_DB);
            a.monitor.gain.cancelScheduledValues(0);
            a.monitor.gain.value = 0;
            const audio = { echoCancellation: false, noiseSuppression: false, autoGainControl: false };
            a.stream = await navigator.mediaDevices.getUserMedia({ audio: audio });
            const src = a.ctx.createMediaStreamSource(a.stream);
            src.connect(a.node);
            a.sources.push(src);
            return LIVE_LABEL;
        }

        function stopSources() {
            a.sources.forEach(function (s) {
                if (s.stop) s.stop();
                s.disconnect();
            });
            a.sources = [];
            if (a.stream) a.stream.getTracks().forEach(function (t) { t.stop(); });
            a.stream = null;
        }

        function playing(label) {
            if (o.tap) o.tap(a);
            a.playing = true;
            a.post({ type: "host", playing: true, ppq: 0 });
            button(true);
            say(label + " \u00b7 " + kHz(a.ctx.sampleRate));
        }

        function menuValue() { return els.source ? els.source.value : "loop"; }

        // A stopped engine does no work: its context is suspended until the next start resumes it.
        function rest() {
            if (a.ctx) a.ctx.suspend().catch(function () {});
        }

        // Starts the sound the menu names. A later start or a stop cancels one still on its way.
        a.start = async function () {
            const mine = ++turn;
            if (menuValue() === "file" && !a.file) { // the picker opens while the click still counts as a gesture
                if (a.playing) a.stop(); else stopSources();
                a.ensure().then(function () { if (!a.playing) rest(); }, function () {});
                pick();
                return;
            }
            try {
                await a.ensure();
                await a.ctx.resume();
                if (mine !== turn) return;
                // the menu may have changed while the engine was starting: what it shows now is what plays
                const value = menuValue();
                if (value === "file" && !a.file) { // its picker is open; the file it gives starts the sound
                    a.stop();
                    return;
                }
                stopSources();
                const label = value === "input" ? await playLive() : playBuffer(value);
                if (mine !== turn) { stopSources(); return; }
                playing(label);
            } catch (e) {
                if (mine === turn) failed(e);
            }
        };

        a.stop = function () {
            turn++;
            stopSources();
            a.playing = false;
            a.post({ type: "host", playing: false });
            button(false);
            rest();
        };

        a.loadFile = async function (file) {
            say("Reading " + file.name + "\u2026");
            try {
                await a.ensure();
            } catch (e) {
                failed(e);
                return;
            }
            let buffer;
            try {
                buffer = await a.ctx.decodeAudioData(await file.arrayBuffer());
            } catch (e) {
                say("That file could not be read as audio");
                return;
            }
            a.file = { buffer: buffer, name: file.name };
            if (els.source) els.source.value = "file";
            await a.start();
        };

        function glideMonitor() {
            if (a.monitor) a.monitor.gain.setTargetAtTime(monitorGain(monitorDb(els)), a.ctx.currentTime, 0.02);
        }

        listen(els.play, "click", function () {
            if (!a.playing) { a.start(); return; }
            a.stop();
            say("Audio idle");
        });
        listen(els.source, "change", function () {
            if (els.source.value === "file") pick();
            else if (a.playing) a.start();
        });
        listen(els.file, "change", function () {
            const file = els.file.files && els.file.files[0];
            els.file.value = ""; // the same file can be picked again
            if (file) a.loadFile(file);
        });
        listen(els.monitor, "input", glideMonitor);
        return a;
    }

    // Inside the plug-in: settings go to the face (the plug-in's parameters carry them), anything else
    // to the plug-in's engine; the plug-in's reports come in through feed(). onReady runs in a
    // microtask, right after this returns, so the caller already holds the object.
    function substitute(o) {
        const done = function () { return Promise.resolve(); };
        const a = {
            ctx: { sampleRate: 48000 }, node: null, playing: false,
            post: function (m) {
                if (m && m.type === "state") { if (o.onState) o.onState(m.state); }
                else if (m && typeof m === "object") window.QZHost.msg(m);
            },
            feed: function (d) { if (o.onMessage) o.onMessage(d); },
            start: done, stop: function () {}, loadFile: done,
            ensure: function () { return Promise.resolve(a); },
        };
        Promise.resolve().then(function () { if (o.onReady) o.onReady(a); });
        return a;
    }

    Zelvo.preview = function (o) {
        return window.QZHost && window.QZHost.active ? substitute(o) : makePreview(o);
    };
})(window.Zelvo = window.Zelvo || {});
