// The gate face inside the plug-in (the bridge's stand-in) on a clock the test moves: the state stream's
// messages, and what the face has drawn.
import { openKit, deliver } from './kit-page.mjs';

/** A state message as the plug-in sends it: the parameters p over the defaults, the engine's report x. */
export function state(p = {}, x = {}) {
    return { p: { threshold: -26, range: 40, release: 180, bypass: false, ...p }, x, peak: 0, rms: 0, clip: 1,
             bpm: 120, playing: false, ppq: 0, hasPos: false };
}

/** A live meter report: a level (peak) in, half of it out, and a reduction in dB. */
export const live = (level, red) => ({ type: 'meter', live: true, inPk: level, outPk: level / 2, key: level, red,
                                       redMin: red });

/**
 * The face hosted, with its first state message delivered. scale: device pixels per CSS pixel; init and
 * reducedMotion as the browser context takes them.
 */
export async function faceIn(session, { scale = 1, init, reducedMotion } = {}) {
    const opened = await openKit(session.browser, session.server.url, { hosted: true, clock: true, scale, init,
                                                                        reducedMotion });
    await deliver(opened.page, state());
    return opened;
}

/** Frames the face's loop has run, and drawings it has made. */
export const counts = (page) => page.evaluate(() => ({ frames: GateLite.face.frames, drawn: GateLite.face.drawn }));

/** The scene's pixels now, and after a whole redraw of the same view: how many bytes differ. */
export const partialAgainstWhole = (page) => page.evaluate(() => {
    const canvas = document.getElementById('scene'), c = canvas.getContext('2d');
    const now = c.getImageData(0, 0, canvas.width, canvas.height).data;
    GateLite.scene.redraw(GateLite.face.view);
    const whole = c.getImageData(0, 0, canvas.width, canvas.height).data;
    let differ = 0;
    for (let i = 0; i < now.length; i++) if (now[i] !== whole[i]) differ += 1;
    return differ;
});
