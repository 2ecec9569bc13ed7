// The gate's face: Threshold, Range and Release, the on/off switch, the In, Shut and Out meters and the
// mist-gate scene, on the Lite chassis. Inside the plug-in the scene follows the engine's meter reports in
// the state stream; in a browser it follows the page's own copy of the engine playing a test sound.
// The model (report intake, ballistics, the portcullis) is plain functions on `GateLite`, apart from the
// page wiring, so it can be checked on its own.
var GateLite = (function () {
    'use strict';

    var MINUS = '\u2212';
    var REST_MS = 500;      // inside the plug-in, the face rests this long after the last live report
    // At rest only the fog's drift and the torches' flicker move, slowly: drawn eleven or twelve times a
    // second they still look continuous, and an idle window costs a fraction of what every display frame
    // would: in a web view without a GPU each drawing costs a good deal. The flames move at every such
    // drawing, the drift at every other one (the fog moves two pixels a drawing at most), and the pools of
    // light, which would cover most of the picture, hold while no sound comes. Not slower: a frame that
    // comes more than 0.1 s after the last one moves everything by 0.1 s only, so the slow motion would lag
    // behind the clock.
    var SLOW_MS = 90;
    var FRAME_MS = 1000 / 60;   // a display frame, as most displays show them
    var MESSAGE_WAIT_MS = 50;   // inside the plug-in, the longest wait for the stream's next message
    var FULL = 'Zelvo Gate: gate, expander and ducker, external key, key filters, lookahead';

    // How much the scene moves, for musicians who want the window cheap. Full: the whole scene. Calm: the
    // same scene, at most 15 drawings a second while the sound plays and nothing moving at rest. Still: a
    // picture whose gate moves with the sound and nothing else, drawn when what it shows changes, at most
    // 5 times a second: a web view without a GPU pays much of an update's cost however little of the
    // picture changed, so the rate sets the cost. Kept per machine, as the window size is; a project never changes it.
    var MOTIONS = [['full', 'Full'], ['calm', 'Calm'], ['still', 'Still']];
    var MOTION_KEY = 'qzmotion.qz-gate-lite';
    var MOTION_GAP_MS = { full: 0, calm: 1000 / 15, still: 200 };

    // what the Lite keeps fixed: the full engine's defaults
    var FIXED = {
        attack: 0.1, hold: 60, hyst: 4, mix: 100, out: 0, ratio: 2, knee: 6, look: 2, keyhp: 20, keylp: 20000,
        link: 100, mode: 'gate', ext: false, listen: false,
    };

    // ---- texts: every number the face shows is formatted here ----

    /** x with the given decimals, the minus typographic, and never "-0.0". */
    function signed(x, decimals) {
        var t = x.toFixed(decimals);
        return Number(t) === 0 ? (0).toFixed(decimals) : t.replace('-', MINUS);
    }

    function fmtThreshold(v) { return signed(v, 1) + ' dB'; }
    function fmtRange(v) { return v.toFixed(1) + ' dB'; }
    function fmtRelease(v) {
        if (v < 10) return v.toFixed(1) + ' ms';
        if (v < 1000) return Math.round(v) + ' ms';
        return (v / 1000).toFixed(2) + ' s';
    }
    function fmtLevel(db) { return db <= -60 ? '\u2014' : signed(db, 1); }
    function fmtShut(red, active) {
        if (!active) return '\u2014';
        return red <= 0.05 ? '0.0' : signed(-red, 1);
    }
    // the scene's engraving: the reduction in dB while there is sound
    function fmtEngraving(red, active, bypass) {
        if (!active) return 'no sound';
        return (bypass ? '0.0' : fmtShut(red, true)) + ' dB';
    }

    var PARAMS = [
        { id: 'threshold', label: 'Threshold', min: -80, max: 0, def: -26, unit: 'dB', fmt: fmtThreshold },
        { id: 'range', label: 'Range', min: 0, max: 80, def: 40, unit: 'dB', fmt: fmtRange },
        { id: 'release', label: 'Release', min: 5, max: 4000, def: 180, unit: 'ms', log: true, fmt: fmtRelease },
    ];

    // ---- the model ----

    function clamp(x, lo, hi) { return x < lo ? lo : x > hi ? hi : x; }
    function finite(x) { return typeof x === 'number' && isFinite(x) ? x : 0; }

    /** What the reports since the last frame held: largest peaks and key level, largest reduction. */
    function newAccumulator() { return { inPk: 0, outPk: 0, key: 0, red: -1, count: 0 }; }

    function reductionPart(x) { return x > 0 ? Math.min(finite(x), 120) : 0; }

    function feed(acc, d) {
        if (!d || d.type !== 'meter') return false;
        acc.inPk = Math.max(acc.inPk, finite(d.inPk));
        acc.outPk = Math.max(acc.outPk, finite(d.outPk));
        acc.key = Math.max(acc.key, finite(d.key));
        acc.red = Math.max(acc.red, (reductionPart(d.red) + reductionPart(d.redMin)) / 2);
        acc.count += 1;
        return true;
    }

    /**
     * Whether report d would leave display disp as it shows: every level and the reduction already shown
     * and held, nothing falling. A host that runs with nothing playing sends such reports thirty times a
     * second; a face at rest sleeps through them.
     */
    function repeats(disp, d) {
        if (!d || d.type !== 'meter') return false;
        var red = (reductionPart(d.red) + reductionPart(d.redMin)) / 2;
        return toDb(finite(d.inPk)) === disp.inDb && disp.inHold === disp.inDb &&
               toDb(finite(d.outPk)) === disp.outDb && disp.outHold === disp.outDb &&
               toDb(finite(d.key)) === disp.keyDb && red === disp.red;
    }

    /** The portcullis's resting lift when shut as far as the range lets it. */
    function shutPosition(range) { return 0.6 * Math.pow(1 - clamp(range / 80, 0, 1), 2.5); }

    function openness(red, range) { return range < 0.5 ? 1 : clamp(1 - red / range, 0, 1); }

    function toDb(peak) { return peak > 1e-6 ? 20 * Math.log10(peak) : -120; }

    /** A level's share of a meter bar: -60 dB empty, 0 dB full. */
    function barShare(db) { return clamp((db + 60) / 60, 0, 1); }

    function newDisplay() {
        return { inDb: -120, outDb: -120, inHold: -120, outHold: -120, keyDb: -120, red: 0, lift: 0, open: 0 };
    }

    function fall(shown, now, perSecond, dt) { return now >= shown ? now : Math.max(now, shown - perSecond * dt); }

    /**
     * One animation frame of the display. o: { dt (s), active, range, bypass }. Clears the accumulator.
     */
    function step(disp, acc, o) {
        var dt = clamp(finite(o.dt), 0, 0.1), fresh = o.active && acc.count > 0;
        var inDb = fresh ? toDb(acc.inPk) : -120, outDb = fresh ? toDb(acc.outPk) : -120;
        var keyDb = fresh ? toDb(acc.key) : -120;
        if (fresh) disp.red = Math.max(0, acc.red);
        else if (!o.active) disp.red = o.range;
        var cleared = newAccumulator();
        for (var k in cleared) acc[k] = cleared[k];

        disp.inDb = fall(disp.inDb, inDb, 30, dt);
        disp.outDb = fall(disp.outDb, outDb, 30, dt);
        disp.inHold = fall(disp.inHold, disp.inDb, 8, dt);
        disp.outHold = fall(disp.outHold, disp.outDb, 8, dt);
        disp.keyDb = fall(disp.keyDb, keyDb, 40, dt);

        disp.open = openness(disp.red, o.range);
        var shut = shutPosition(o.range);
        var want = o.bypass ? 1 : shut + (1 - shut) * disp.open;
        var rate = want > disp.lift ? Math.min(1, dt * 16) : Math.min(1, dt * 7);
        disp.lift += (want - disp.lift) * rate;
        return disp;
    }

    // ---- the page ----

    function isMotion(m) { return MOTIONS.some(function (row) { return row[0] === m; }); }

    /** The motion chosen on this machine, or, where none was, Still on a desktop that asks for less motion. */
    function chosenMotion() {
        var stored = null;
        try { stored = localStorage.getItem(MOTION_KEY); } catch (e) { /* no storage: nothing was chosen */ }
        if (isMotion(stored)) return stored;
        var reduce = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
        return reduce ? 'still' : 'full';
    }

    // the header's Motion menu: fills it, shows the choice and keeps a new one
    function motionMenu(current, onChoose) {
        var menu = document.getElementById('motion');
        if (!menu) return;
        menu.textContent = '';
        MOTIONS.forEach(function (row) { menu.appendChild(element('option', { value: row[0] }, row[1])); });
        menu.value = current;
        menu.title = 'Motion: Full, Calm (gentler) or Still (only the gate moves, with the sound)';
        menu.addEventListener('change', function () {
            if (!isMotion(menu.value)) return;
            try { localStorage.setItem(MOTION_KEY, menu.value); } catch (e) { /* kept for this visit only */ }
            onChoose(menu.value);
        });
    }

    function element(tag, attrs, text) {
        var e = document.createElement(tag);
        for (var k in attrs) e.setAttribute(k, attrs[k]);
        if (text !== undefined) e.textContent = text;
        return e;
    }

    // the preview's sound controls, in the foot's status span (a browser only)
    function buildPreviewControls() {
        var span = document.getElementById('liteStatus');
        var source = element('select', { id: 'source', class: 'gatePill', 'aria-label': 'Preview sound' });
        [['take', 'Noisy drum take'], ['loop', 'Drum loop'], ['pink', 'Pink noise'], ['file', 'Audio file\u2026']]
            .forEach(function (o) { source.appendChild(element('option', { value: o[0] }, o[1])); });
        var els = {
            play: element('button', { id: 'play', class: 'gatePill gatePlay', type: 'button' }, 'Play'),
            source: source,
            status: element('span', { id: 'status', class: 'gateStatus', 'aria-live': 'polite' }, 'Press Play'),
            monitor: element('input', { id: 'monitor', type: 'range', min: '-60', max: '0', value: '-10', hidden: '',
                                        'aria-label': 'Monitor level' }),
            file: element('input', { id: 'audioFile', type: 'file', accept: 'audio/*', hidden: '',
                                     'aria-label': 'Audio file' }),
        };
        span.textContent = '';
        [els.play, els.source, els.status, els.monitor, els.file].forEach(function (e) { span.appendChild(e); });
        return els;
    }

    function moduleText() {
        return '(' + zelvoGateWorklet + ')(' + zelvoWorkletBase + ', ' + zelvoGateMath + ');';
    }

    function start() {
        var app = document.getElementById('app'), canvas = document.getElementById('scene');
        if (!app || !canvas) return;
        var face = {
            acc: newAccumulator(), disp: newDisplay(), lastReport: -Infinity, preview: null, hostHidden: false,
            lastFrame: performance.now(), els: null, motion: chosenMotion(),
        };
        var meters = { mIn: null, mGr: null, mOut: null, nIn: null, nGr: null, nOut: null };
        for (var id in meters) meters[id] = document.getElementById(id);

        function push() {
            if (kit.HOST || !face.preview) return;
            face.preview.post({
                type: 'state',
                state: Object.assign({}, FIXED, {
                    threshold: kit.v.threshold, range: kit.v.range, release: kit.v.release, bypass: !!kit.v.bypass,
                }),
            });
        }

        function onReport(d) {
            var nothingNew = face.active && repeats(face.disp, d);
            if (feed(face.acc, d)) {
                face.lastReport = performance.now();
                if (!nothingNew || awaitingReport) wakeForReport();
            }
        }

        var kit = QZLite.init({
            id: 'gate-lite', name: 'Gate', tagline: 'Noise gate \u00b7 Lite', full: FULL, params: PARAMS,
            onChange: function () {
                push();
                wake();
            },
            // A report that is not live only says no block ran since the last message, which large host
            // buffers make common: the face rests only when no live report has come for REST_MS.
            onState: function (d) {
                hostHides(!!d && d.hidden === true);
                var x = d && d.x;
                if (x && typeof x === 'object' && x.type === 'meter' && x.live === true) onReport(x);
            },
        });

        if (!kit.HOST) {
            face.els = buildPreviewControls();
            face.preview = Zelvo.preview({
                code: moduleText(), name: 'zelvo-gate', els: face.els,
                custom: { take: function (ctx) { return { main: GateTake.buffer(ctx) }; } },
                onReady: push,
                onMessage: function (d) {
                    if (d && d.type === 'fault') face.els.status.textContent = 'Audio engine recovered: ' + d.message;
                    else onReport(d);
                },
            });
            if (/[?&]play(=|&|$)/.test(location.search))
                setTimeout(function () { face.preview.start(); }, 50);
        }

        // The scene is a picture of what the meters say: a drawing call the web view lacks or refuses may
        // blank it, but never stops the meters and numbers. The first failure is logged, once.
        var scene = GateScene.create(canvas, app), sceneFault = null;
        function drawScene(draw) {
            try {
                draw();
            } catch (e) {
                if (!sceneFault) console.warn('The gate scene could not be drawn:', e);
                sceneFault = e;
            }
        }
        function layoutScene() {
            drawScene(scene.layout);
            wake();
        }
        motionMenu(face.motion, function (m) {
            face.motion = m;
            wake();
        });
        window.addEventListener('resize', layoutScene);
        window.addEventListener('qzwindow', layoutScene);
        layoutScene();

        function isActive(now) {
            if (face.preview) return !!face.preview.playing;
            return now - face.lastReport < REST_MS;
        }

        // what the plate shows now: a bar or a number is written only when it changes, so a face at rest
        // lays out and paints nothing, and one playing only what moved
        var shownPlate = {};
        var plateMoved = false;
        function showBar(id, share) {
            if (shownPlate[id] === share) return;
            shownPlate[id] = share;
            plateMoved = true;
            kit.meter(meters[id], share);
        }
        function showNumber(id, text) {
            if (shownPlate[id] === text) return;
            shownPlate[id] = text;
            plateMoved = true;
            meters[id].textContent = text;
        }

        function paintMeters(active) {
            var d = face.disp;
            showBar('mIn', barShare(d.inHold));
            showBar('mOut', barShare(d.outHold));
            showBar('mGr', active ? clamp(d.red / 80, 0, 1) : 0);
            showNumber('nIn', fmtLevel(d.inHold));
            showNumber('nOut', fmtLevel(d.outHold));
            showNumber('nGr', fmtShut(d.red, active));
        }

        // Every display frame moves the model and the fog; the scene is drawn only where it changed, and
        // at rest no more than once every SLOW_MS. Once nothing but the slow motion is left (the frame drew
        // only that, or held it, and neither the plate nor the portcullis moved), the loop sleeps until the
        // next slow drawing is due and draws it straight from the timer, without asking for a display frame
        // first (in a web view each such request is a round of messages between its processes): one frame a
        // drawing. A report, a value that changes or a new layout wakes it at once. Inside the
        // plug-in the face sleeps so while live too, through reports that repeat what it shows (a host that
        // runs on silence), and wakes in time for the frame where it stops being live. While the page or
        // the plug-in's window is hidden no frame is asked for at all; when it shows again the first frame
        // moves everything as after any pause (at most 0.1 s). The next frame is asked for whatever happens
        // in this one, so nothing that goes wrong stops the loop; it is asked for at the end, so a frame that
        // puts the loop to sleep has asked the browser for no frame it would only cancel.
        //
        // Inside the plug-in nothing new arrives between state messages (thirty a second), so while the sound
        // plays the face draws once per message, not once per display frame: after each drawing it sleeps
        // until the next report wakes it (any report, since the portcullis may still be gliding), or for
        // MESSAGE_WAIT_MS at most. The ballistics, the lift and the fog move by the real time between
        // drawings, so they move as fast as before; in Full the frames slept through are stepped one by one
        // (see advance). A browser's preview keeps the display's rate.
        var pending = 0, sleeping = 0, lastSlow = -Infinity, slept = false, sleepForSlow = true;
        var awaitingReport = false, sleepForQuiet = false, lastDrawn = -Infinity, frameMs = FRAME_MS, asked = false;
        face.frames = 0;
        face.drawn = 0;
        function frame(now) {
            pending = 0;
            if (pageHidden()) return;
            // two display frames in a row: how long the display's frames are
            if (asked) frameMs = clamp(now - face.lastFrame, 4, 50);
            asked = false;
            var rest = -1;
            try {
                rest = advance(now);
            } finally {
                if (rest >= 0) sleep(rest);
                else if (!pending && !sleeping) {
                    pending = requestAnimationFrame(frame);
                    asked = true;
                }
            }
        }
        // The model and the fog at time now, from the reports in acc: the view a drawing would show.
        function move(now, acc) {
            var dt = clamp((now - face.lastFrame) / 1000, 0, 0.1), active = isActive(now);
            face.lastFrame = now;
            var d = step(face.disp, acc, { dt: dt, active: active, range: kit.v.range, bypass: !!kit.v.bypass });
            var still = face.motion === 'still', sounding = active && d.inHold > -60;
            var view = {
                dt: dt, t: now / 1000, lift: d.lift, open: d.open, keyDb: d.keyDb, keyShare: barShare(d.keyDb),
                active: active, bypass: !!kit.v.bypass, threshold: kit.v.threshold, red: d.red,
                thresholdText: signed(kit.v.threshold, 1), reductionText: fmtEngraving(d.red, active, !!kit.v.bypass),
                // Calm holds still where no sound comes: at rest, and in a host that runs on silence
                steady: still || (face.motion === 'calm' && !sounding), still: still, sounding: sounding,
            };
            drawScene(function () { scene.step(view); });
            return view;
        }
        // One frame of the face: the model, the plate and the scene. Gives how long the loop may sleep from
        // here (ms), or -1 when the next display frame is wanted.
        function advance(now) {
            face.frames += 1;
            // In Full the frames slept through between two state messages are stepped as the display would
            // have run them, without drawing: the model and the fog then move exactly as they did when every
            // frame was drawn, and a drawing shows the same pixels it did then
            if (awaitingReport && face.motion === 'full') {
                for (var k = 0; k < 60 && now - face.lastFrame > 1.5 * frameMs; k++)
                    move(face.lastFrame + frameMs, newAccumulator());
            }
            var liftBefore = face.disp.lift;
            var view = move(now, face.acc), d = face.disp, active = view.active;
            face.active = active;
            plateMoved = false;
            paintMeters(active);
            face.view = view;
            var did = 'drawn';
            drawScene(function () {
                // the frame a sleep waited for draws; awake, a frame's own time decides, so the drawings at
                // rest fall on the same frames every run
                did = scene.draw(view, { slowDue: slept || now - lastSlow >= SLOW_MS - 4 });
                if (did === 'drawn' || did === 'slow') {
                    lastSlow = now;
                    lastDrawn = now;
                    face.drawn += 1;
                }
            });
            // the portcullis too has come to rest, exactly: from here on longer steps move nothing that shows.
            // A playing preview keeps the loop awake: its Stop button does not wake it.
            var resting = (did === 'held' || did === 'slow') && !plateMoved && d.lift === liftBefore &&
                          (!active || !face.preview);
            // A steady scene (Still, and Calm at rest) has no slow motion: once a frame drew nothing, the
            // plate stood and the portcullis moved less than a hundredth of a device pixel, nothing will
            // show until something changes, and the loop sleeps until then
            var unmoving = view.steady && did === 'none' && !plateMoved &&
                           Math.abs(d.lift - liftBefore) * scene.liftPixels < 0.01 && (!active || !face.preview);
            var untilQuiet = active ? face.lastReport + REST_MS - FRAME_MS - now : Infinity;
            slept = false;
            awaitingReport = false;
            sleepForSlow = false;
            sleepForQuiet = false;
            if (unmoving) {
                sleepForQuiet = true;
                return Math.max(0, untilQuiet);
            }
            if (!resting && active && kit.HOST) {
                // a message comes every 33 ms while the sound plays: one that is later than this means
                // the stream has paused (the host stopped), and what still moves is drawn on without it
                awaitingReport = true;
                return Math.max(0, Math.min(untilQuiet, MESSAGE_WAIT_MS));
            }
            // Calm and Still draw less often while the sound plays: the next frame waits out the gap
            var gap = active && face.preview ? lastDrawn + MOTION_GAP_MS[face.motion] - now : 0;
            if (!resting) return gap > 0 ? gap : -1;
            var untilSlow = lastSlow + SLOW_MS - now;
            sleepForSlow = untilSlow <= untilQuiet;
            sleepForQuiet = !sleepForSlow;
            return Math.max(0, Math.min(untilSlow, untilQuiet));
        }
        // the sleep for a slow drawing ends in that drawing; any other wakes the loop for the next display frame
        function sleep(ms) {
            if (pending) cancelAnimationFrame(pending);
            pending = 0;
            // asleep until something wakes it: no timer at all
            if (ms === Infinity) {
                sleeping = -1;
                return;
            }
            sleeping = setTimeout(function () {
                sleeping = 0;
                // a sleep until the face stops being live, which later reports have put off: it sleeps on
                var quiet = face.lastReport + REST_MS - FRAME_MS - performance.now();
                if (sleepForQuiet && quiet > 0) return sleep(quiet);
                slept = sleepForSlow;
                if (slept && !pageHidden()) frame(performance.now());
                else resume();
            }, ms);
        }
        function wake() {
            if (!sleeping) return;
            clearTimeout(sleeping);
            sleeping = 0;
            resume();
        }
        // a report wakes the loop, but in Calm and Still not before the gap after the last drawing is over
        function wakeForReport() {
            var wait = lastDrawn + MOTION_GAP_MS[face.motion] - performance.now();
            if (wait <= 0 || !sleeping) return wake();
            clearTimeout(sleeping);
            sleepForSlow = false;
            sleepForQuiet = false;
            sleep(wait);
        }
        // the page is hidden (a tab behind another), or the plug-in's window cannot be seen: its editor
        // says so in a last state message before the stream rests, and any later message shows it again
        function pageHidden() { return document.visibilityState === 'hidden' || face.hostHidden; }
        function hostHides(hidden) {
            if (hidden === face.hostHidden) return;
            face.hostHidden = hidden;
            resume();
        }
        function resume() {
            if (pageHidden()) {
                if (pending) cancelAnimationFrame(pending);
                pending = 0;
            } else if (!pending && !sleeping) {
                pending = requestAnimationFrame(frame);
            }
        }
        document.addEventListener('visibilitychange', resume);
        // text drawn before the page's fonts arrived is drawn again in them
        if (document.fonts && document.fonts.addEventListener)
            document.fonts.addEventListener('loadingdone', function () { scene.invalidate(); });
        resume();

        // for tests and curious developers: what the face shows right now
        api.face = face;
        api.kit = kit;
        api.scene = scene;
    }

    var api = {
        PARAMS: PARAMS, FIXED: FIXED,
        fmtThreshold: fmtThreshold, fmtRange: fmtRange, fmtRelease: fmtRelease, fmtLevel: fmtLevel, fmtShut: fmtShut,
        fmtEngraving: fmtEngraving,
        newAccumulator: newAccumulator, feed: feed, repeats: repeats, newDisplay: newDisplay, step: step,
        shutPosition: shutPosition, openness: openness, barShare: barShare,
    };

    if (typeof document !== 'undefined') {
        if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
        else start();
    }
    return api;
})();
