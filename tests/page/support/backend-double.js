// A stand-in for JUCE's page bridge, window.__JUCE__.backend, put into a page before its scripts run.
// It records every event the page emits in window.__sent and delivers "qzState" messages through
// window.__deliver(state), as the plug-in's editor does.
(() => {
    const listeners = {};
    window.__sent = [];
    window.__JUCE__ = {
        backend: {
            emitEvent(id, message) { window.__sent.push({ id, message: JSON.parse(JSON.stringify(message)) }); },
            addEventListener(id, fn) { (listeners[id] = listeners[id] || []).push(fn); return [id, fn]; },
            removeEventListener() {},
        },
    };
    window.__deliver = (state) => { for (const fn of listeners.qzState || []) fn(state); };
})();
