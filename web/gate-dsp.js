/*
 * The gate of the browser preview, the script twin of the plug-in's gate engine: zelvoGateMath holds the
 * gate's static curves, settings and mode texts (pure functions, usable in the page and in node);
 * zelvoGateWorklet defines the gate processor on the frame of zelvo-worklet.js and registers it as
 * "zelvo-gate". The page adds it as an audio worklet module whose text is exactly
 *
 *     '(' + zelvoGateWorklet + ')(' + zelvoWorkletBase + ', ' + zelvoGateMath + ');'
 *
 * It differs from the native engine only where the browser makes it: whole 128-sample blocks; times
 * become sample counts rounding halves up; hold has no lower cut-off; the closing level is worked out
 * in double precision; the mode is a name and "ext" and "listen" are booleans; the report values are
 * gathered from one meter message to the next.
 *
 * Short names, as the native engine uses them: p the settings, fs the sample rate; eL and eR the
 * detectors' levels, M the louder, d the linked level a side decides on; g a side's gain (linear) and
 * tg where it is heading, red the expander's reduction (dB); rng the range as heard now (dB), lis the
 * key listen's share; hpF and lpF the key filters' frequencies and hpMix and lpMix their fades; gMin,
 * gMax and keyPk the report's gatherings; wp the look-ahead line's write position.
 */
function zelvoGateMath() {
    'use strict';

    const NL = 0.11512925464970229; // ln 10 / 20: linear = e^(NL dB)
    const LN = 8.685889638065035;   // 20 / ln 10: dB = LN ln(linear)
    const KNEE_SMALLEST = 0.01;

    const modes = [
        { id: 'gate', name: 'Gate',
          note: 'Shut below the threshold, open above it. Hysteresis and hold keep it from chattering.' },
        { id: 'expander', name: 'Expander',
          note: 'Turns quiet sound down gradually by its ratio: gentler than a gate, for breaths and room noise.' },
        { id: 'duck', name: 'Duck',
          note: 'The reverse: turns the sound DOWN while the key is loud. Light EXT KEY to duck under another track.' },
    ];

    // The gate's settings with their ranges and defaults (the frame adds mix, out and bypass).
    function settings() {
        const num = (id, min, max, def) => ({ id, kind: 'number', min, max, def });
        return [
            { id: 'mode', kind: 'choice', options: modes.map((m) => m.id), def: 'gate' },
            num('threshold', -80, 0, -26), num('range', 0, 80, 40), num('attack', 0.01, 100, 0.1),
            num('hold', 0, 2000, 60), num('release', 5, 4000, 180), num('hyst', 0, 12, 4),
            num('ratio', 1.1, 10, 2), num('knee', 0, 24, 6), num('look', 0, 10, 2),
            num('keyhp', 20, 8000, 20), num('keylp', 200, 20000, 20000), num('link', 0, 100, 100),
            { id: 'ext', kind: 'bool', def: false }, { id: 'listen', kind: 'bool', def: false },
        ];
    }

    function dbToGain(db) { return Math.exp(NL * db); }
    function gainToDb(g) { return LN * Math.log(g); }

    // Expander: reduction in dB for a level `over` dB below the threshold, soft over the knee (not yet
    // limited by the range).
    function expanderReduction(over, ratio, knee) {
        const k = Math.max(knee, KNEE_SMALLEST);
        if (over <= -k / 2) return 0;
        if (over < k / 2) return (ratio - 1) * (over + k / 2) * (over + k / 2) / (2 * k);
        return (ratio - 1) * over;
    }

    // The steady gain reduction in dB for a key level in dB, once attack, release and hold are over
    // (a gate and a ducker with the decision of a level that arrived from below).
    function reductionDb(levelDb, s) {
        if (s.mode === 'expander')
            return Math.min(s.range, expanderReduction(s.threshold - levelDb, s.ratio, s.knee));
        const open = levelDb >= s.threshold;
        return open === (s.mode === 'duck') ? s.range : 0;
    }

    // The steady output level in dB for a key level in dB (the key being the sound itself).
    function outputDb(levelDb, s) {
        return levelDb - reductionDb(levelDb, s);
    }

    function modeOf(id) {
        return modes.find((m) => m.id === id) || modes[0];
    }

    return { NL, LN, modes, settings, dbToGain, gainToDb, expanderReduction, reductionDb, outputDb, modeOf };
}

function zelvoGateWorklet(base, math) {
    'use strict';

    const B = base();
    const M = math();
    const NL = M.NL, LN = M.LN;
    const samplesOf = B.samplesOf;

    const LINE = 8192; // look-ahead line, a power of two
    const LINE_MASK = LINE - 1;
    const QUEUE = 4096; // detector queue
    const QUEUE_MASK = QUEUE - 1;
    const MAX_WINDOW = QUEUE - 2;
    const WINDOW_SECONDS = 0.005;
    const SETTLE_SECONDS = 0.25;
    const SMOOTHER_SECONDS = 0.002;
    const GLIDE_SECONDS = 0.020;
    const WAKE_SECONDS = 0.004;
    const Q = [0.5411961, 1.306563]; // the two sections of a fourth-order Butterworth filter
    const HP_OFF = 20.5, LP_OFF = 19900, LP_MAX_SHARE = 0.45;
    const DECISION = ['threshold', 'hyst', 'ratio', 'knee', 'keyhp', 'keylp', 'link', 'mode', 'ext'];

    // The detector: the largest of the last window + 1 values pushed, in constant time on average.
    class SlideMax {
        constructor() {
            this.values = new Float64Array(QUEUE);
            this.times = new Float64Array(QUEUE);
            this.clear();
        }

        clear() {
            this.head = this.tail = this.cnt = 0;
            this.t = 0;
        }

        push(x, W) {
            while (this.cnt > 0 && this.values[(this.tail - 1) & QUEUE_MASK] <= x) {
                this.tail = (this.tail - 1) & QUEUE_MASK;
                this.cnt -= 1;
            }
            this.values[this.tail] = x;
            this.times[this.tail] = this.t;
            this.tail = (this.tail + 1) & QUEUE_MASK;
            this.cnt += 1;
            if (this.times[this.head] < this.t - W) {
                this.head = (this.head + 1) & QUEUE_MASK;
                this.cnt -= 1;
            }
            this.t += 1;
            return this.values[this.head];
        }
    }

    // Two biquad sections, coefficients divided by a0, for one frequency; run in transposed direct form II.
    function design(f0, fs, highPass) {
        const f = Math.min(LP_MAX_SHARE * fs, Math.max(5, f0));
        const w = f * 6.283185307179586 / fs;
        const c = Math.cos(w), s = Math.sin(w);
        return Q.map((q) => {
            const alpha = s / (2 * Math.max(q, 0.05));
            const a0 = 1 + alpha;
            const b0 = (highPass ? (1 + c) : (1 - c)) / 2 / a0;
            const b1 = highPass ? -(1 + c) / a0 : (1 - c) / a0;
            return { b0, b1, b2: b0, a1: -2 * c / a0, a2: (1 - alpha) / a0 };
        });
    }

    function section(q, x, z) {
        const y = q.b0 * x + z[0];
        z[0] = q.b1 * x - q.a1 * y + z[1];
        z[1] = q.b2 * x - q.a2 * y;
        return y;
    }

    function filterRun(C, x, za, zb) {
        return section(C[1], section(C[0], x, za), zb);
    }

    function newChannel() {
        return {
            dl: new Float32Array(LINE), env: new SlideMax(),
            h1: new Float64Array(2), h2: new Float64Array(2), l1: new Float64Array(2), l2: new Float64Array(2),
            g: 1, red: 0, s1: 1, gs: 1, rounding: false, on: 0, hold: 0,
        };
    }

    function flush(z) {
        for (let i = 0; i < 2; ++i) if (!(Math.abs(z[i]) >= 1e-20) || !Number.isFinite(z[i])) z[i] = 0;
    }

    class GateProcessor extends B.ZelvoProcessor {
        constructor(options) {
            super(options, M.settings());
        }

        start() {
            this.ch = [newChannel(), newChannel()];
            this.heardL = new Float64Array(128);
            this.heardR = new Float64Array(128);
            this.setSeen = {};
            this.fresh = true;
            this.wake = this.settle = this.wp = 0;
            this.rng = 40;
            this.lis = 0;
            this.hpF = 20;
            this.lpF = 20000;
            this.hpValid = this.lpValid = false;
            this.hpAt = this.lpAt = this.hpMix = this.lpMix = 0;
            this.hpC = this.lpC = null;
            this.flips = 0;
            this.gMin = this.gMax = 1;
            this.keyPk = 0;
            this.usingExt = false;
            this.rngNow = 40;
            this.floorNow = 0.01;
        }

        reset() {
            for (const c of this.ch) {
                c.dl.fill(0);
                c.env.clear();
                c.h1.fill(0); c.h2.fill(0); c.l1.fill(0); c.l2.fill(0);
                c.red = 0;
                c.on = c.hold = 0;
            }
            this.wp = this.wake = 0;
            this.fresh = true;
        }

        latencyFor() {
            return samplesOf(this.p.look / 1000, this.fs);
        }

        // After a reset every glide jumps to its setting and the gain rests where silence would leave it:
        // shut for a gate or expander, open for a ducker.
        cleanStart(mode) {
            const p = this.p;
            this.fresh = false;
            this.hpValid = this.lpValid = false;
            this.rng = p.range;
            this.lis = p.listen ? 1 : 0;
            this.hpF = p.keyhp;
            this.lpF = p.keylp;
            this.hpMix = p.keyhp > HP_OFF ? 1 : 0;
            this.lpMix = p.keylp < LP_OFF ? 1 : 0;
            const g = mode === 'duck' ? 1 : Math.exp(-NL * p.range);
            for (const c of this.ch) {
                c.g = g;
                c.red = mode === 'expander' ? p.range : 0;
                c.s1 = c.gs = g;
                c.rounding = false;
            }
            this.gMin = this.gMax = g;
            this.settle = 0;
            for (const k of DECISION) this.setSeen[k] = p[k];
        }

        // The key filters' block part: fades in and out, frequency glides in equal ratios, coefficients
        // when the frequency moved. A filter still gliding or fading keeps the gain rounded.
        keyFilterBlock(n, a, settleN, b) {
            const p = this.p, fs = this.fs;
            const hpWant = p.keyhp > HP_OFF;
            const lpWant = p.keylp < LP_OFF && p.keylp < LP_MAX_SHARE * fs;
            const s = n / (GLIDE_SECONDS * fs);
            const hm0 = this.hpMix, lm0 = this.lpMix;
            const hm1 = hpWant ? Math.min(1, hm0 + s) : Math.max(0, hm0 - s);
            const lm1 = lpWant ? Math.min(1, lm0 + s) : Math.max(0, lm0 - s);
            this.hpMix = hm1;
            this.lpMix = lm1;
            b.hpOn = hm0 > 0 || hm1 > 0;
            b.lpOn = lm0 > 0 || lm1 > 0;
            b.hm0 = hm0; b.dh = (hm1 - hm0) / n;
            b.lm0 = lm0; b.dl = (lm1 - lm0) / n;
            const glide = (from, to, fadingIn, lo, hi) => {
                let f = fadingIn ? to : from * Math.pow(to / from, a); // a filter fading in starts at its target
                if (!(f >= lo && f <= hi) || Math.abs(f - to) < 0.001 * to) f = to;
                return f;
            };
            if (hpWant) this.hpF = glide(this.hpF, p.keyhp, !(hm0 > 0), 20, 8000);
            if (lpWant) this.lpF = glide(this.lpF, p.keylp, !(lm0 > 0), 200, 20000);
            if (b.hpOn && (!this.hpValid || this.hpAt !== this.hpF)) {
                this.hpC = design(this.hpF, fs, true);
                this.hpAt = this.hpF;
                this.hpValid = true;
            }
            if (b.lpOn && (!this.lpValid || this.lpAt !== this.lpF)) {
                this.lpC = design(this.lpF, fs, false);
                this.lpAt = this.lpF;
                this.lpValid = true;
            }
            for (const c of this.ch) {
                if (!b.hpOn) { c.h1.fill(0); c.h2.fill(0); }
                if (!b.lpOn) { c.l1.fill(0); c.l2.fill(0); }
            }
            if ((b.hpOn && (this.hpF !== p.keyhp || hm1 < 1)) || (b.lpOn && (this.lpF !== p.keylp || lm1 < 1)))
                this.settle = settleN;
        }

        // What is fixed for the block: range glide, decision levels, hold, attack and release speeds.
        blockConstants(n, a, b) {
            const p = this.p, fs = this.fs;
            const r0 = this.rng;
            let r1 = r0 + (p.range - r0) * a;
            if (Math.abs(p.range - r1) < 0.002) r1 = p.range;
            this.rng = this.rngNow = r1;
            this.floorNow = Math.exp(-NL * r1);
            b.gliding = r1 !== r0;
            b.r0 = r0;
            b.r1 = r1;
            b.dr = (r1 - r0) / n;
            const W = Math.min(MAX_WINDOW, Math.max(1, samplesOf(WINDOW_SECONDS, fs)));
            b.window = W;
            this.thr = p.threshold;
            this.ratio = p.ratio;
            this.knee = p.knee;
            this.thOpen = Math.exp(NL * p.threshold);
            this.thClose = Math.exp(NL * (p.threshold - p.hyst));
            this.openBelow = Math.min(r1 / 2, 1);
            // hold counts from the moment the level falls: the detector's window is part of it, and the
            // look-ahead is added so that the sound, which leaves that much later, is not cut short
            this.holdN = Math.max(0, samplesOf(p.hold / 1000, fs) - W) + this.lat;
            let attackN = p.attack / 1000 * fs;
            if (!(attackN > 1)) attackN = 1;
            let releaseN = p.release / 1000 * fs;
            if (!(releaseN > 1)) releaseN = 1;
            this.stepA = (1 - this.floorNow) / attackN;
            this.kDown = Math.exp((-NL * r1) / releaseN);
            this.kUp = 1 / this.kDown;
        }

        run(L, R, n) {
            const p = this.p, fs = this.fs;
            const mode = p.mode;
            const a = B.glideFactor(n, fs, GLIDE_SECONDS);
            if (this.heardL.length < n) { this.heardL = new Float64Array(n); this.heardR = new Float64Array(n); }
            if (this.fresh) this.cleanStart(mode);
            const settleN = samplesOf(SETTLE_SECONDS, fs);
            for (const k of DECISION)
                if (p[k] !== this.setSeen[k]) {
                    this.setSeen[k] = p[k];
                    this.settle = settleN;
                }
            const b = {};
            this.blockConstants(n, a, b);
            this.keyFilterBlock(n, a, settleN, b);
            b.settling = this.settle > 0;
            b.kS = 1 - Math.exp(-1 / (SMOOTHER_SECONDS * fs));
            this.mExp = mode === 'expander';
            this.mDuck = mode === 'duck';
            this.usingExt = p.ext && this.hasSide;
            b.keyL = this.usingExt ? this.sideL : L;
            b.keyR = this.usingExt ? this.sideR : R;
            b.link = p.link / 100;

            this.samples(L, R, n, b);

            this.wp = (this.wp + n) & LINE_MASK;
            this.settle = Math.max(0, this.settle - n);
            this.rngNow = b.r1;
            this.floorNow = Math.exp(-NL * b.r1);
            this.keyListen(L, R, n, a);
            this.wakeFade(L, R, n);
            this.sanitise();
        }

        // The key through its filters, kept for key listen; the fade of each filter into the key.
        keyOf(c, x, i, b) {
            if (b.hpOn) x += (filterRun(this.hpC, x, c.h1, c.h2) - x) * ((i + 1) * b.dh + b.hm0);
            if (b.lpOn) x += (filterRun(this.lpC, x, c.l1, c.l2) - x) * ((i + 1) * b.dl + b.lm0);
            return x;
        }

        samples(L, R, n, b) {
            const [cl, cr] = this.ch;
            const lat = this.lat, W = b.window;
            for (let i = 0; i < n; ++i) {
                const kl = this.keyOf(cl, b.keyL[i], i, b);
                const kr = this.keyOf(cr, b.keyR[i], i, b);
                this.heardL[i] = kl;
                this.heardR[i] = kr;
                const eL = cl.env.push(Math.abs(kl), W);
                const eR = cr.env.push(Math.abs(kr), W);
                const Mx = Math.max(eL, eR);
                this.keyPk = Math.max(this.keyPk, Mx);
                if (b.gliding) {
                    this.rngNow = b.r0 + (i + 1) * b.dr;
                    this.floorNow = Math.exp(-NL * this.rngNow);
                }
                const gL = this.smooth(cl, this.step(cl, eL + b.link * (Mx - eL)), b.settling, b.kS);
                const gR = this.smooth(cr, this.step(cr, eR + b.link * (Mx - eR)), b.settling, b.kS);
                this.gMin = Math.min(this.gMin, gL, gR);
                this.gMax = Math.max(this.gMax, gL, gR);
                // the write comes before the read, so with no look-ahead the sound passes undelayed
                const w = (this.wp + i) & LINE_MASK;
                const r = (this.wp + i - lat) & LINE_MASK;
                cl.dl[w] = L[i];
                cr.dl[w] = R[i];
                L[i] = cl.dl[r] * gL;
                R[i] = cr.dl[r] * gR;
            }
        }

        // One sample of a side's decision and gain movement, given its linked detector level.
        step(c, d) {
            const tg = this.mExp ? this.expanderTarget(c, d) : this.gateTarget(c, d);
            let g = c.g;
            if (this.mDuck) {
                if (g > tg) g = Math.max(tg, g - this.stepA);          // down in attack
                else if (g < tg) g = Math.min(tg, g * this.kUp);       // back up in release
            } else if (g < tg) g = Math.min(tg, g + this.stepA);       // up in attack
            else if (g > tg) g = Math.max(tg, g * this.kDown);         // down in release
            g = Number.isNaN(g) ? 1 : Math.min(Math.max(this.floorNow, g), 1);
            c.g = g;
            return g;
        }

        expanderTarget(c, d) {
            const over = -LN * Math.log(d + 1e-10) + this.thr;
            const r = Math.min(this.rngNow, M.expanderReduction(over, this.ratio, this.knee));
            if (r <= c.red) { // less reduction is taken at once; more waits for the hold
                c.red = r;
                c.hold = this.holdN;
            } else if (c.hold > 0) c.hold -= 1;
            else c.red = r;
            const open = c.red < this.openBelow ? 1 : 0;
            if (open !== c.on) {
                c.on = open;
                this.flips += 1;
            }
            return Math.exp(-NL * c.red);
        }

        gateTarget(c, d) {
            if (d >= this.thOpen) {
                if (c.on === 0) {
                    c.on = 1;
                    this.flips += 1;
                }
                c.hold = this.holdN;
            } else if (c.on === 1) {
                if (d >= this.thClose) c.hold = this.holdN; // inside the hysteresis band nothing changes
                else if (c.hold > 0) c.hold -= 1;
                else {
                    c.on = 0;
                    this.flips += 1;
                }
            }
            // a gate rests at the floor when shut, a ducker when the key is loud
            return (c.on === 1) === this.mDuck ? this.floorNow : 1;
        }

        smooth(c, x, settling, kS) {
            if (!settling && !c.rounding) {
                c.s1 = c.gs = x;
                return x;
            }
            c.s1 += (x - c.s1) * kS;
            c.gs += (c.s1 - c.gs) * kS;
            c.rounding = Math.abs(c.s1 - x) > 1e-7 || Math.abs(c.gs - x) > 1e-7;
            return c.gs;
        }

        // The listened key replaces the sound and the untouched signal too, so mix does not blend it back,
        // while bypass still brings back the true input.
        keyListen(L, R, n, a) {
            const l0 = this.lis;
            let l1 = l0 + ((this.p.listen ? 1 : 0) - l0) * a;
            if (l1 < 0.0001) l1 = 0;
            else if (l1 > 0.9999) l1 = 1;
            this.lis = l1;
            if (!(l0 > 0 || l1 > 0)) return;
            const keep = 1 - Math.max(this.byp, 0);
            const dt = (l1 - l0) / n;
            for (let i = 0; i < n; ++i) {
                const t = (i + 1) * dt + l0;
                L[i] += (this.heardL[i] - L[i]) * t;
                R[i] += (this.heardR[i] - R[i]) * t;
                this.dryL[i] += (this.heardL[i] - this.dryL[i]) * t * keep;
                this.dryR[i] += (this.heardR[i] - this.dryR[i]) * t * keep;
            }
        }

        // After a clean start the look-ahead lines are empty and sound comes back lat samples later: fade
        // it in, the untouched signal with it, from the moment it reappears.
        wakeFade(L, R, n) {
            const fadeN = Math.max(1, samplesOf(WAKE_SECONDS, this.fs));
            if (this.wake >= this.lat + fadeN) return;
            for (let i = 0; i < n; ++i) {
                const k = (this.wake - this.lat + i + 1) / fadeN;
                if (k >= 1) break;
                const f = Math.max(k, 0);
                L[i] *= f;
                R[i] *= f;
                this.dryL[i] *= f;
                this.dryR[i] *= f;
            }
            this.wake += n;
        }

        // Nothing left that is not a number, nothing shrinking for ever.
        sanitise() {
            for (const c of this.ch) {
                flush(c.h1); flush(c.h2); flush(c.l1); flush(c.l2);
                if (!(c.g > 0 && c.g <= 1)) c.g = 1;
                if (!(c.red >= 0)) c.red = 0;
                if (c.hold < 0) c.hold = 0;
                if (!Number.isFinite(c.s1) || !Number.isFinite(c.gs)) {
                    c.s1 = c.gs = c.g;
                    c.rounding = false;
                }
            }
            if (!Number.isFinite(this.gMin) || !Number.isFinite(this.gMax)) this.gMin = this.gMax = 1;
            if (!Number.isFinite(this.keyPk)) this.keyPk = 0;
            if (!Number.isFinite(this.rng)) this.rng = this.p.range;
            if (!Number.isFinite(this.lis)) this.lis = 0;
            if (!Number.isFinite(this.hpMix)) this.hpMix = 0;
            if (!Number.isFinite(this.lpMix)) this.lpMix = 0;
            if (!Number.isFinite(this.hpF)) this.hpF = 20;
            if (!Number.isFinite(this.lpF)) this.lpF = 20000;
        }

        // The report values gathered since the previous meter message; then they gather afresh.
        extra(m) {
            const [cl, cr] = this.ch;
            m.red = -LN * Math.log(this.gMin);
            m.redMin = -LN * Math.log(this.gMax) + 0; // never minus zero
            m.key = this.keyPk;
            m.open = cl.on === 1 || cr.on === 1 ? 1 : 0;
            m.flips = this.flips;
            m.ext = this.usingExt ? 1 : 0;
            this.gMin = this.gMax = Math.min(cl.g, cr.g);
            this.keyPk = 0;
        }
    }

    registerProcessor('zelvo-gate', GateProcessor);
}
