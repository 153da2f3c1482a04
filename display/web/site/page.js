// The page's side of the web display (display/web/src/web.cpp): the canvas, the keys and taps,
// full screen, and the text the program writes when it ends. Nothing here is loaded from
// elsewhere; the service worker (sw.js) keeps the site for offline visits.
//
// Testing hooks, read from the address once at load and harmless to anyone else:
//   ?time=HH:MM:SS.hh  the time of day the program reads (its start-up seed) is fixed
//   ?pause=N           the program holds once the picture after N frame steps is shown;
//                      fxpage.resume() lets it go on
//   ?fault=alloc       the frame buffer cannot be had, as when memory is short (error 203)
// and window.fxpage: pictures (shown so far), firstframe (ms from navigation start to the first
// picture), state ('loading' until the module runs, 'running', 'ended'), code (the exit code once
// ended).
'use strict';
(function () {
    const canvas = document.getElementById('screen');
    // The picture is made in memory and put whole every frame, so the canvas is asked to stay in
    // memory too (willReadFrequently): a GPU canvas gains nothing here, and WebKitGTK 2.50 uses
    // one's GPU resources from its compositor thread as well, which now and then ends its web
    // process.
    const ctx = canvas.getContext('2d', {alpha: false, willReadFrequently: true});
    const text = document.getElementById('text');
    const output = document.getElementById('output');
    const again = document.getElementById('again');
    const full = document.getElementById('full');
    const hint = document.getElementById('hint');

    // Code page 437 from 80h up; below it is ASCII.
    const cp437upper = 'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ';

    function translate(bytes) {
        let s = '';
        for (const b of bytes) {
            if (b === 0x0d) continue; // CR LF ends a line
            s += b < 0x80 ? String.fromCharCode(b) : cp437upper[b - 0x80];
        }
        return s;
    }

    // KeyboardEvent.code to the key's USB usage (keyboard page), which the program's key table
    // takes. Letters and digits run in order; the rest as listed from 28h.
    const usages = new Map();
    for (let k = 0; k < 26; ++k) usages.set('Key' + String.fromCharCode(65 + k), 0x04 + k);
    for (let k = 1; k <= 10; ++k) usages.set('Digit' + (k % 10), 0x1d + k);
    for (let k = 1; k <= 12; ++k) usages.set('F' + k, 0x39 + k);
    for (let k = 1; k <= 10; ++k) usages.set('Numpad' + (k % 10), 0x58 + k);
    [[0x28, 'Enter Escape Backspace Tab Space Minus Equal BracketLeft BracketRight Backslash'],
     [0x33, 'Semicolon Quote Backquote Comma Period Slash CapsLock'],
     [0x46, 'PrintScreen ScrollLock Pause Insert Home PageUp Delete End PageDown ArrowRight ' +
            'ArrowLeft ArrowDown ArrowUp NumLock NumpadDivide NumpadMultiply NumpadSubtract ' +
            'NumpadAdd NumpadEnter'],
     [0x63, 'NumpadDecimal IntlBackslash ContextMenu'],
     [0xe0, 'ControlLeft ShiftLeft AltLeft MetaLeft ControlRight ShiftRight AltRight MetaRight'],
    ].forEach(([first, names]) => names.split(' ').forEach((n, k) => usages.set(n, first + k)));

    const params = new URLSearchParams(location.search);
    function fixedtime() {
        const m = /^(\d\d):(\d\d):(\d\d)\.(\d\d)$/.exec(params.get('time') || '');
        if (!m || +m[1] > 23 || +m[2] > 59 || +m[3] > 59) return -1;
        return (+m[1] << 24) | (+m[2] << 16) | (+m[3] << 8) | +m[4];
    }
    const pause = /^\d{1,9}$/.test(params.get('pause') || '') ? +params.get('pause') : -1;

    let program = null; // the running instance
    let image = null;   // the instance's frame pixels, seen in place
    let early = null;   // the last key before the module ran: [usage, down]

    const page = {
        fixedtime: fixedtime(),
        holdat: pause,
        fault: params.get('fault') === 'alloc' ? 1 : 0,
        pictures: 0,
        firstframe: null,
        state: 'loading',
        code: null,
        out: [],
        setmode(graphics) {
            canvas.hidden = !graphics;
            text.hidden = true;
        },
        present(heap, at) {
            if (!image)
                image = new ImageData(new Uint8ClampedArray(heap.buffer, at, 320 * 200 * 4), 320, 200);
            ctx.putImageData(image, 0, 0);
            if (++page.pictures === 1) page.firstframe = performance.now();
        },
        write(bytes) {
            for (const b of bytes) page.out.push(b);
        },
        writeerr(line) {
            page.write(new TextEncoder().encode(line + '\n'));
        },
        ended(code) {
            page.code = code;
            show(translate(page.out));
        },
        resume() {
            if (program && page.state === 'running') program._fxresume();
        },
    };
    window.fxpage = page;

    // The end of a run: the text in place of the picture, and a way to start again.
    function show(message) {
        page.state = 'ended';
        program = null;
        canvas.hidden = true;
        output.textContent = message;
        text.hidden = false;
        again.focus();
    }

    // A new build that took over while this page ran would hand its files to this page's
    // older script: the next run loads the page again instead.
    let newbuild = false;
    if ('serviceWorker' in navigator) {
        const before = navigator.serviceWorker.controller;
        navigator.serviceWorker.addEventListener('controllerchange', () => { newbuild = !!before; });
        navigator.serviceWorker.register('sw.js').catch(() => {});
    }

    // A page opened from a file cannot fetch its module: what to do instead.
    const serveit = 'the page must be served over http(s), not opened as a file: in its folder run ' +
        'python3 -m http.server 8000 --bind 127.0.0.1, then open http://127.0.0.1:8000/' +
        location.pathname.replace(/^.*\//, '');

    // A start that failed (how: 'cannot start: ', 'stopped: ') or a run that stopped.
    function failed(how, what) {
        const name = document.title.toLowerCase() + ': ';
        if (page.state === 'loading' && location.protocol === 'file:')
            show(name + 'cannot start: ' + serveit);
        else
            show(name + how + what);
    }

    function start() {
        if (newbuild) {
            location.reload();
            return;
        }
        Object.assign(page, {pictures: 0, firstframe: null, state: 'loading', code: null, out: []});
        image = null;
        early = null;
        text.hidden = true;
        if (typeof fxprogram !== 'function') {
            show(document.title.toLowerCase() + ': the program did not load');
            return;
        }
        const instance = {
            fxpage: page,
            onAbort(what) {
                failed('stopped: ', what);
            },
            // Up before main: the key port takes the last key pressed while loading, as a PC's
            // would hold it for the program's first look.
            onRuntimeInitialized() {
                if (program !== instance) return;
                page.state = 'running';
                if (early) instance._fxkey(early[0], early[1]);
                early = null;
            },
        };
        program = instance;
        fxprogram(instance).catch(e => {
            if (page.state !== 'ended') failed('cannot start: ', e);
        });
    }

    // A key (a USB usage) to the program's key port; kept while the module loads.
    function tokey(usage, down) {
        if (page.state === 'running')
            program._fxkey(usage, down ? 1 : 0);
        else
            early = [usage, down ? 1 : 0];
    }
    again.addEventListener('click', start);

    // The largest 4:3 that fits, on whole device pixels so the pixels stay sharp at any ratio:
    // one side fills the window, the other is 4:3 of it to the nearest device pixel (a phone held
    // upright gets the picture across its whole width).
    function fit() {
        const ratio = window.devicePixelRatio || 1;
        const W = Math.floor(innerWidth * ratio), H = Math.floor(innerHeight * ratio);
        let w = W, h = Math.round((W * 3) / 4);
        if (h > H) {
            h = H;
            w = Math.min(W, Math.round((H * 4) / 3));
        }
        const s = canvas.style;
        s.width = w / ratio + 'px';
        s.height = h / ratio + 'px';
        s.left = Math.floor((W - w) / 2) / ratio + 'px';
        s.top = Math.floor((H - h) / 2) / ratio + 'px';
    }
    function watchratio() {
        matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)')
            .addEventListener('change', () => { fit(); watchratio(); }, {once: true});
    }
    addEventListener('resize', fit);
    fit();
    watchratio();

    // Full screen; with the Keyboard Lock API Esc reaches the demo there too (holding it
    // leaves), without it the browser takes the first Esc and the page says so.
    let hinttimer = 0;
    function say(message) {
        hint.textContent = message;
        hint.hidden = false;
        clearTimeout(hinttimer);
        hinttimer = setTimeout(() => { hint.hidden = true; }, 4000);
    }
    async function togglefull() {
        if (document.fullscreenElement) {
            document.exitFullscreen();
            return;
        }
        try {
            await document.documentElement.requestFullscreen({navigationUI: 'hide'});
        } catch (e) {
            say('Full screen is not allowed here');
            return;
        }
        try {
            await navigator.keyboard.lock(['Escape']);
        } catch (e) {
            say('Esc leaves full screen first; press it again to end the demo');
        }
    }
    document.addEventListener('fullscreenchange', () => {
        if (!document.fullscreenElement && navigator.keyboard && navigator.keyboard.unlock)
            navigator.keyboard.unlock();
        full.textContent = document.fullscreenElement ? 'Leave full screen' : 'Full screen';
    });
    if (document.fullscreenEnabled)
        full.addEventListener('click', () => { togglefull(); full.blur(); });
    else
        full.hidden = true;

    function onkey(e, down) {
        const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
        if (down && plain && e.code === 'KeyF' && !e.repeat) togglefull();
        const usage = usages.get(e.code);
        if (!program || page.state === 'ended' || !usage) return;
        tokey(usage, down);
        // Keys stay the demo's, but not the browser's own shortcuts and function keys.
        if (plain && !/^F\d+$/.test(e.code)) e.preventDefault();
    }
    addEventListener('keydown', e => onkey(e, true));
    addEventListener('keyup', e => onkey(e, false));

    // A tap or a click on the picture is Esc to the demo, for screens with no keyboard.
    const esc = usages.get('Escape');
    function onpointer(e, down) {
        if (!e.isPrimary || !program || page.state === 'ended') return;
        tokey(esc, down);
        e.preventDefault();
    }
    canvas.addEventListener('pointerdown', e => onpointer(e, true));
    canvas.addEventListener('pointerup', e => onpointer(e, false));
    canvas.addEventListener('pointercancel', e => onpointer(e, false));

    start();
})();
