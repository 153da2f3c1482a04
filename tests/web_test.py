#!/usr/bin/env python3
"""The web site in a real browser engine (web_engines.py: headless Chromium, Firefox ESR, or
WebKit's MiniBrowser on a private Xvfb), loaded from loopback servers and checked against the
native build, which is the reference: its fxcapture for the pictures, its programs on the
headless display for the text they write.

  web_test.py --engine chromium|firefox|webkit --site DIR --native DIR [--out DIR]
              [unittest arguments]

--native is a native build tree (the release preset) holding capture/fxcapture,
novaflux/novaflux and scorcher/scorcher. Screenshots and, on a picture mismatch, the canvas as
the engine had it go to --out/ENGINE. What an engine cannot do is said on standard error
("not checked in ENGINE: ...") and the rest is done.
"""

import argparse
import base64
import functools
import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

import web_engines

STEPS = 300  # frame steps before the pictures are compared
NOVATIME = '12:34:56.78'  # NOVAFLUX seeds from the time of day
RATE = 25_175_000 / (800 * 449)  # the retrace grid, Hz
PHONE = (390, 844, 3)  # an upright phone's viewport and pixel ratio

args = None
engine = None


def native(*parts):
    return os.path.join(args.native, *parts)


def runnative(program, env):
    """Standard output of a native program on the headless display (code page 437 bytes)."""
    run = subprocess.run([native(program, program)], env={**os.environ, 'FX_DISPLAY': 'headless',
                                                          **env},
                         stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
    return run.returncode, run.stdout


def astext(cp437):
    return cp437.decode('cp437').replace('\r\n', '\n')


@functools.lru_cache(maxsize=None)
def captured(effect, steps, clock):
    """The frame fxcapture draws after `steps` frame steps, as RGBA through its DAC palette."""
    with tempfile.TemporaryDirectory() as tmp:
        raw, png = os.path.join(tmp, 'frames.raw'), os.path.join(tmp, 'last.png')
        cmd = [native('capture', 'fxcapture'), effect, '--frames', str(steps), '--raw', raw,
               '--png', png, '--scale', '1']
        if clock:
            cmd += ['--time', clock]
        subprocess.run(cmd, check=True, timeout=120)
        with open(raw, 'rb') as f:
            f.seek(-64000, os.SEEK_END)
            indices = f.read()
        with open(png, 'rb') as f:
            palette = pngchunk(f.read(), b'PLTE').ljust(768, b'\0')
    lut = [palette[3 * k:3 * k + 3] + b'\xff' for k in range(256)]
    return b''.join(lut[i] for i in indices)


def pngchunk(data, kind):
    at = 8
    while at < len(data):
        length, name = struct.unpack('>I4s', data[at:at + 8])
        if name == kind:
            return data[at + 8:at + 8 + length]
        at += 12 + length
    raise ValueError('the PNG has no ' + kind.decode())


def say(what):
    print('not checked in %s: %s' % (engine.name, what), file=sys.stderr)


class server:
    """A loopback server of a directory, an origin of its own. Paths ending in one of `refused`
    get 404, those ending in one of `late` are sent `lateby` seconds late; `served` lists (path, bytes, whether the request asked to bypass caches, as the
    service worker's fetches for keeping the site do) of what it sent. /frame.html?w=W&h=H&src=PAGE is a page
    that shows PAGE in a frame of W x H CSS pixels."""

    def __init__(self, directory):
        self.refused = ()
        self.late, self.lateby = (), 0
        self.served = []
        outer = self

        class handler(http.server.SimpleHTTPRequestHandler):
            extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                              '.wasm': 'application/wasm',
                              '.webmanifest': 'application/manifest+json'}

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                if url.path.endswith(outer.refused):
                    self.send_error(404)
                    return
                if url.path.endswith(outer.late):
                    time.sleep(outer.lateby)
                if url.path == '/frame.html':
                    q = urllib.parse.parse_qs(url.query)
                    body = ('<!doctype html><body style="margin:0"><iframe id="frame" src="%s" '
                            'style="border:0;width:%spx;height:%spx"></iframe>'
                            % (q['src'][0], q['w'][0], q['h'][0])).encode()
                    self.send_response(200)
                    self.send_header('Content-Type', 'text/html')
                    self.send_header('Content-Length', str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                file = self.translate_path(self.path)
                if os.path.isfile(file):
                    outer.served.append((url.path, os.path.getsize(file),
                                         'no-cache' in self.headers.get('Cache-Control', '')))
                super().do_GET()

            def log_message(self, *a):
                pass

        class quiet(http.server.ThreadingHTTPServer):
            def handle_error(self, request, address):
                # A browser that drops a connection it no longer needs is no fault of the site.
                if not isinstance(sys.exc_info()[1], ConnectionError):
                    super().handle_error(request, address)

        self.httpd = quiet(('127.0.0.1', 0), functools.partial(handler, directory=directory))
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.origin = 'http://127.0.0.1:%d/' % self.httpd.server_address[1]
        self.running = True

    def stop(self):
        if self.running:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.running = False


class page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(args.out, engine.name)
        os.makedirs(cls.out, exist_ok=True)
        cls.site = server(args.site)
        cls.servers = [cls.site]
        cls.e = engine(cls.out)

    @classmethod
    def tearDownClass(cls):
        cls.e.quit()
        for s in cls.servers:
            s.stop()

    def setUp(self):
        self.e.requests()  # what earlier tests' pages asked for is theirs

    def tearDown(self):
        # Whatever a test did, its pages asked nothing of any host but those serving the site.
        if 'requests' in self.e.cannot:
            say(self.e.cannot['requests'])
        origins = tuple(s.origin for s in self.servers)
        # data:, about: and file: URLs are not requests to a host.
        elsewhere = [u for u in self.e.requests()
                     if not u.startswith(origins + ('data:', 'about:', 'file:'))]
        self.assertEqual(elsewhere, [], 'requests to other hosts')

    def another(self, directory=None):
        """A server of its own (the site, or a copy of it): an origin no service worker knows."""
        s = server(directory or args.site)
        self.servers.append(s)
        return s

    def js(self, body, *a):
        return self.e.js(body, *a)

    def waitfor(self, condition, what, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                if self.js('return ' + condition):
                    return
            except self.e.overtaken:
                pass  # the page was being left: the next look sees the one that follows
            time.sleep(0.05)
        self.fail('timed out waiting for ' + what + ': ' +
                  json.dumps(self.js('return [innerWidth, innerHeight, devicePixelRatio, window.fxpage || null]')))

    def load(self, name, query='', origin=None):
        self.e.get((origin or self.site.origin) + name + '.html' + query)
        self.waitfor('window.fxpage !== undefined', 'the page')

    def shot(self, name):
        self.e.screenshot(os.path.join(self.out, name + '.png'))

    def text(self):
        return self.js("return document.getElementById('output').textContent")

    def canvas(self):
        return base64.b64decode(self.js('''
            const d = document.getElementById('screen').getContext('2d')
                .getImageData(0, 0, 320, 200).data;
            let s = '';
            for (let k = 0; k < d.length; k += 0x8000)
                s += String.fromCharCode.apply(null, d.subarray(k, k + 0x8000));
            return btoa(s);'''))

    def assertframe(self, effect, clock, origin=None):
        """The page holds at STEPS and its canvas is fxcapture's frame there; then goes on."""
        query = '?pause=%d' % STEPS + ('&time=' + clock if clock else '')
        self.load(effect, query, origin)
        self.waitfor('fxpage.pictures >= %d' % (STEPS + 1), 'step %d' % STEPS)
        time.sleep(0.3)
        self.assertEqual(self.js('return fxpage.pictures'), STEPS + 1,
                         'the page did not hold at the step asked for')
        got, want = self.canvas(), captured(effect, STEPS, clock)
        if got != want:
            path = os.path.join(self.out, effect + '-canvas.ppm')
            with open(path, 'wb') as f:
                f.write(b'P6 320 200 255\n' + bytes(b for k, b in enumerate(got) if k % 4 != 3))
            wrong = [k // 4 for k in range(0, len(want), 4) if got[k:k + 4] != want[k:k + 4]]
            self.fail('%d pixels differ, the first at x=%d y=%d (the canvas: %s)'
                      % (len(wrong), wrong[0] % 320, wrong[0] // 320, path))
        # The frame step after the held one runs once it is let go.
        self.js('fxpage.resume()')
        self.waitfor('fxpage.pictures > %d' % (STEPS + 1), 'the demo to go on')

    def watchfull(self):
        """Counts the page's full screen changes, for togglefull."""
        self.js("window.fullchanges = 0;"
                " document.addEventListener('fullscreenchange', () => ++fullchanges)")

    def togglefull(self, toggle, on, what):
        """Toggles full screen and waits until the change is done: its event has come and the
        engine has changed its window. WebKit sets document.fullscreenElement before either,
        and a toggle before its window changed is lost (its full screen then stays out of step
        with the page's)."""
        changes = self.js('return fullchanges')
        toggle()
        self.waitfor('fullchanges > %d && (document.fullscreenElement !== null) === %s && %s'
                     % (changes, 'true' if on else 'false', self.e.settledfull(on)), what)

    def workerready(self):
        """Waits until a service worker controls the page and keeps the site."""
        self.waitfor('navigator.serviceWorker.controller !== null', 'the service worker', 30)
        return self.e.wait('return caches.keys()')

    def test_pictures_equal_the_capture_tools_frames(self):
        for effect, clock in (('scorcher', None), ('novaflux', NOVATIME)):
            with self.subTest(effect=effect):
                self.assertframe(effect, clock)
                self.shot(effect)
        print('first picture %.0f ms after navigation started' % self.js('return fxpage.firstframe'),
              file=sys.stderr)

    def test_keys_then_banner_then_run_again(self):
        code, out = runnative('scorcher', {'FX_KEYS': '1:01'})
        self.assertEqual(code, 0)
        self.load('scorcher')
        self.waitfor('fxpage.pictures > 10', 'the first pictures')
        self.e.key('ArrowRight')
        shown = self.js('return fxpage.pictures')
        self.waitfor('fxpage.pictures > %d' % (shown + 20), 'the demo to go on after an arrow key')
        self.assertEqual(self.js('return fxpage.state'), 'running')

        self.e.key('Escape')
        self.waitfor("fxpage.state === 'ended'", 'the demo to end on Esc')
        self.assertEqual(self.js('return fxpage.code'), 0)
        self.assertFalse(self.e.shown('screen'))
        self.assertEqual(self.text(), astext(out))
        self.shot('scorcher-banner')

        self.e.click('again')
        self.waitfor("fxpage.state === 'running' && fxpage.pictures > 10", 'a second run')
        self.assertTrue(self.e.shown('screen'))
        self.assertFalse(self.e.shown('text'))

    def test_a_tap_or_a_click_on_the_picture_ends_the_run_and_buttons_take_taps(self):
        code, out = runnative('scorcher', {'FX_KEYS': '1:01'})
        self.assertEqual(code, 0)
        touch = 'touch' not in self.e.cannot
        if touch:
            self.e.cdp('Emulation.setTouchEmulationEnabled', {'enabled': True, 'maxTouchPoints': 1})
        else:
            say(self.e.cannot['touch'])
        tap = self.e.tap if touch else self.e.click
        try:
            self.load('scorcher')
            self.waitfor('fxpage.pictures > 10', 'the first pictures')
            self.js('''window.pointers = [];
                document.getElementById('screen').addEventListener('pointerdown',
                    e => pointers.push(e.pointerType));''')
            tap('screen')
            self.waitfor("fxpage.state === 'ended'", 'the demo to end on a tap')
            self.assertEqual(self.js('return pointers'), ['touch' if touch else 'mouse'])
            self.assertEqual(self.js('return fxpage.code'), 0)
            self.assertEqual(self.text(), astext(out))
            tap('again')
            self.waitfor("fxpage.state === 'running' && fxpage.pictures > 10", 'a second run')
            if touch:
                self.watchfull()
                self.togglefull(lambda: tap('full'), True, 'full screen by a tap')
                self.togglefull(lambda: tap('full'), False, 'leaving full screen by a tap')
        finally:
            if touch:
                self.e.cdp('Emulation.setTouchEmulationEnabled', {'enabled': False})

    def test_error_exit_shows_its_diagnostic(self):
        code, out = runnative('novaflux', {'FX_FAULT': 'alloc'})
        self.assertEqual(code, 203)
        self.load('novaflux', '?fault=alloc')
        self.waitfor("fxpage.state === 'ended'", 'the error exit')
        self.assertEqual(self.js('return fxpage.code'), 203)
        self.assertEqual(self.js('return fxpage.pictures'), 0)
        self.assertEqual(self.text(), astext(out))
        self.shot('novaflux-error')

    def test_a_module_that_does_not_load_is_said_so(self):
        s = self.another()
        s.refused = ('.wasm',)
        self.load('novaflux', origin=s.origin)
        self.waitfor("fxpage.state === 'ended'", 'the failed start')
        # Refused outright or aborted by the module's loader: either is said.
        self.assertTrue(self.text().startswith(('novaflux: cannot start: ', 'novaflux: stopped: ')),
                        self.text())
        self.assertFalse(self.e.shown('screen'))
        self.assertTrue(self.e.shown('again'))

    def test_keys_while_the_module_loads_reach_the_key_port(self):
        """Keys pressed before the program runs are kept as the key port keeps them: the last
        one is what the program reads first. Esc last ends the run once it starts; Esc followed
        by another key does not. Neither throws in the page."""
        code, out = runnative('scorcher', {'FX_KEYS': '1:01'})
        self.assertEqual(code, 0)
        for keys, ends in ((['ArrowRight', 'Escape'], True), (['Escape', 'ArrowRight'], False)):
            with self.subTest(keys=keys):
                # An origin of its own each time: no service worker has the module at hand.
                s = self.another()
                s.late, s.lateby = ('.wasm',), 3
                self.load('scorcher', origin=s.origin)
                self.js("window.errors = []; addEventListener('error', e => errors.push(e.message))")
                for k in keys:
                    self.e.key(k)
                self.assertEqual(self.js('return errors'), [])
                self.assertEqual(self.js('return [fxpage.state, fxpage.pictures]'), ['loading', 0],
                                 'the module came before the keys')
                if ends:
                    self.waitfor("fxpage.state === 'ended'", 'the demo to end on the early Esc')
                    self.assertEqual(self.js('return fxpage.code'), 0)
                    self.assertEqual(self.text(), astext(out))
                else:
                    self.waitfor('fxpage.pictures > 70', 'a second of pictures')
                    self.assertEqual(self.js('return fxpage.state'), 'running')
                self.assertEqual(self.js('return errors'), [])

    def test_opened_as_a_file_it_says_to_serve_it(self):
        """From file:// an engine that cannot fetch the module there gets the page's word on how
        to serve the site instead of the fetch's error; one that can runs the demo."""
        self.e.get('file://' + os.path.abspath(os.path.join(args.site, 'scorcher.html')))
        self.waitfor("window.fxpage !== undefined &&"
                     " (fxpage.state === 'ended' || fxpage.pictures > 10)", 'the start')
        if self.js('return fxpage.state') != 'ended':
            say('it fetches the module from a file and runs the demo: nothing to say')
            return
        said = self.text()
        self.assertTrue(said.startswith('scorcher: cannot start: '), said)
        self.assertIn('served over http', said)
        self.assertIn('python3 -m http.server', said)
        self.assertNotIn('Failed to fetch', said)
        self.assertTrue(self.e.shown('again'))

    def test_index_links_both_demos_with_their_pictures(self):
        self.e.get(self.site.origin)
        self.waitfor("document.readyState === 'complete'", 'the index')
        links = self.js('return [...document.links].map(a => a.getAttribute("href"))')
        pictures = self.js('''return [...document.images].map(i =>
            [i.getAttribute("src"), i.naturalWidth > 0])''')
        for name, picture in (('novaflux', 'novaflux.gif'), ('scorcher', 'scorcher.png')):
            self.assertIn(name + '.html', links)
            self.assertIn([picture, True], pictures)

    def test_no_burst_after_the_page_was_hidden(self):
        if 'freeze' in self.e.cannot:
            say(self.e.cannot['freeze'])
        self.load('scorcher')
        self.waitfor('fxpage.pictures > 10', 'the first pictures')
        self.js('''window.seen = [];
            document.addEventListener('visibilitychange', () => seen.push(
                [document.visibilityState, performance.now(), fxpage.pictures]));''')
        self.e.hide(3)
        seen = self.js('return seen')
        if not any(s[0] == 'hidden' for s in seen):
            self.skipTest(engine.name + ' never hid the page behind another tab')
        self.waitfor("seen.length > 0 && seen[seen.length - 1][0] === 'visible'", 'visible again')
        time.sleep(1)
        seen, now, pictures = self.js('return [seen, performance.now(), fxpage.pictures]')
        hidden = next(s for s in seen if s[0] == 'hidden')
        shown = seen[-1]
        self.assertGreater(shown[1] - hidden[1], 2500, 'the page was not hidden for long')
        # No more pictures than grid ticks in each stretch (a stretch of t ms holds at most
        # t * rate / 1000 + 1 ticks; one more for where the counter was read).
        for what, (t0, p0), (t1, p1) in (('while hidden', hidden[1:], shown[1:]),
                                         ('after it was shown', shown[1:], (now, pictures))):
            self.assertLessEqual(p1 - p0, (t1 - t0) * RATE / 1000 + 2,
                                 '%d pictures in %.0f ms %s' % (p1 - p0, t1 - t0, what))
        self.assertGreater(pictures - shown[2], 10, 'the demo did not go on once shown')

    def test_full_screen_by_f_and_button_and_what_esc_does_there(self):
        self.load('scorcher')
        self.waitfor('fxpage.pictures > 0', 'the first picture')
        full = 'document.fullscreenElement !== null'
        hint = "!document.getElementById('hint').hidden"
        if 'fullscreen' in self.e.cannot:
            say(self.e.cannot['fullscreen'])
            self.assertIsNone(self.js('return navigator.keyboard || null'), 'a Keyboard Lock API')
            self.e.key('f')
            self.waitfor(hint, 'the hint')
            self.assertFalse(self.js('return ' + full))
            self.assertEqual(self.js("return document.getElementById('hint').textContent"),
                             'Full screen is not allowed here')
            self.assertEqual(self.js('return fxpage.state'), 'running')
            return
        self.watchfull()
        for how, toggle in (('F key', lambda: self.e.key('f')),
                            ('button', lambda: self.e.click('full'))):
            with self.subTest(how=how):
                self.togglefull(toggle, True, 'full screen by ' + how)
                self.togglefull(toggle, False, 'leaving full screen by ' + how)
        if 'lock' not in self.e.cannot:
            # Full screen locks Esc for the page (headless Chromium has no browser Esc of its
            # own to take it, so the request itself is what is seen), and Esc there ends the demo.
            self.js('''const keyboard = navigator.keyboard, lock = keyboard.lock.bind(keyboard);
                window.locked = null;
                keyboard.lock = keys => { locked = keys; return lock(keys); };''')
            self.togglefull(lambda: self.e.key('f'), True, 'full screen')
            self.waitfor('locked !== null', 'the keyboard lock')
            self.assertEqual(self.js('return locked'), ['Escape'])
            self.e.key('Escape')
            self.waitfor("fxpage.state === 'ended'", 'the demo to end on Esc in full screen')
            self.assertTrue(self.js('return ' + full))
            self.assertFalse(self.e.shown('hint'))
            self.togglefull(lambda: self.e.key('f'), False, 'leaving full screen')
            # Without the Keyboard Lock API the page says what the first Esc does.
            self.load('scorcher')
            self.js("Object.defineProperty(navigator, 'keyboard', {value: undefined})")
            self.watchfull()
        else:
            say(self.e.cannot['lock'])
            self.assertIsNone(self.js('return navigator.keyboard || null'))
        self.togglefull(lambda: self.e.key('f'), True, 'full screen')
        self.waitfor(hint, 'the hint')
        self.assertIn('Esc leaves full screen', self.js(
            "return document.getElementById('hint').textContent"))
        self.shot('scorcher-full-screen-hint')

    def assertfits(self, frame=None):
        """The picture is the largest 4:3 in the window, centred, on whole device pixels."""
        within = "document.getElementById('frame').contentWindow" if frame else 'window'
        width, height, ratio, r = self.js('''const w = %s;
            const r = w.document.getElementById('screen').getBoundingClientRect();
            return [w.innerWidth, w.innerHeight, w.devicePixelRatio,
                    [r.left, r.top, r.width, r.height]];''' % within)
        x, y, w, h = (v * ratio for v in r)
        W, H = width * ratio, height * ratio
        # Layout keeps CSS pixels in 64ths.
        for v in (x, y, w, h):
            self.assertAlmostEqual(v, round(v), delta=ratio / 64, msg='not on whole device pixels')
        w, h = round(w), round(h)
        # One side fills the window, the other is 4:3 of it to the nearest device pixel.
        self.assertLessEqual(abs(4 * h - 3 * w), 2, '%dx%d is not 4:3' % (w, h))
        self.assertLessEqual(x + w, W + 0.5)
        self.assertLessEqual(y + h, H + 0.5)
        self.assertTrue(w >= W - 0.5 or h >= H - 0.5, 'not the largest')
        self.assertLessEqual(abs(x - (W - w - x)), 2, 'not centred across')
        self.assertLessEqual(abs(y - (H - h - y)), 2, 'not centred down')
        return width, w / ratio

    def test_picture_is_the_largest_sharp_4_3(self):
        self.load('scorcher')
        self.waitfor('fxpage.pictures > 0', 'the first picture')
        self.assertEqual(self.js("return getComputedStyle(document.getElementById('screen'))"
                                 ".imageRendering"), 'pixelated')
        sizes = ((1280, 657, 1), (700, 900, 1), (1000, 500, 2), (999, 601, 1.5))
        if 'ratio' in self.e.cannot:
            say(self.e.cannot['ratio'])
            sizes = [s for s in sizes if s[2] == 1]
        try:
            for width, height, ratio in sizes:
                with self.subTest(width=width, height=height, ratio=ratio):
                    self.e.viewport(width, height, ratio)
                    self.waitfor('innerWidth === %d && innerHeight === %d && devicePixelRatio === %s'
                                 % (width, height, ratio), 'the new size')
                    time.sleep(0.1)
                    self.assertfits()
        finally:
            self.e.clearviewport()

    def test_an_upright_phone_gets_the_picture_across_its_width(self):
        width, height, ratio = PHONE
        if 'phone' in self.e.cannot:
            say(self.e.cannot['phone'])
            for w, h in ((width, height), (height, width)):
                self.e.get(self.site.origin + 'frame.html?w=%d&h=%d&src=scorcher.html' % (w, h))
                self.waitfor('''document.getElementById('frame').contentWindow.fxpage &&
                    document.getElementById('frame').contentWindow.fxpage.pictures > 0''',
                             'the page in its frame')
                inner, shown = self.assertfits(frame=True)
                if w < h:
                    self.assertEqual(shown, inner)
            return
        if 'ratio' in self.e.cannot:
            ratio = 1
        self.load('scorcher')
        self.waitfor('fxpage.pictures > 0', 'the first picture')
        try:
            # Upright, then turned: the picture re-fits.
            for w, h in ((width, height), (height, width)):
                with self.subTest(width=w, height=h):
                    self.e.viewport(w, h, ratio, mobile=True)
                    self.waitfor('innerWidth === %d && innerHeight === %d' % (w, h), 'the new size')
                    time.sleep(0.1)
                    inner, shown = self.assertfits()
                    if w < h:
                        self.assertEqual(shown, inner, 'not across the whole width')
                        self.shot('scorcher-phone')
        finally:
            self.e.clearviewport()

    def test_runs_offline_after_a_first_visit(self):
        s = self.another()
        self.assertframe('scorcher', None, s.origin)
        kept = self.workerready()
        self.assertEqual(len(kept), 1, kept)
        s.stop()
        if 'network' in self.e.cannot:
            say(self.e.cannot['network'])
        else:
            self.e.cdp('Network.enable')
            self.e.cdp('Network.emulateNetworkConditions', {
                'offline': True, 'latency': 0, 'downloadThroughput': -1, 'uploadThroughput': -1})
        try:
            self.assertframe('scorcher', None, s.origin)
            # The other demo, never visited, was kept too.
            self.load('novaflux', origin=s.origin)
            self.waitfor('fxpage.pictures > 10', 'the other demo offline')
            self.shot('novaflux-offline')
        finally:
            if 'network' not in self.e.cannot:
                self.e.cdp('Network.emulateNetworkConditions', {
                    'offline': False, 'latency': 0, 'downloadThroughput': -1,
                    'uploadThroughput': -1})

    def test_a_new_build_is_taken_when_served(self):
        with tempfile.TemporaryDirectory() as copy:
            site = os.path.join(copy, 'site')
            shutil.copytree(args.site, site)
            s = self.another(site)
            self.load('scorcher', origin=s.origin)
            old = self.workerready()
            # The next build: a page changed, so a new worker (the build writes its name from
            # the files' contents).
            with open(os.path.join(site, 'scorcher.html'), 'r+') as f:
                html = f.read().replace('<head>', '<head>\n<meta name="build" content="next">')
                f.seek(0)
                f.write(html)
            with open(os.path.join(site, 'sw.js'), 'r+') as f:
                worker = f.read()
                self.assertIn("const build = '", worker)
                worker = worker.replace("const build = '", "const build = 'next-")
                f.seek(0)
                f.write(worker)
            # A visit finds the new build and keeps it in place of the old; the page the visit
            # showed, still the old build's, loads the new one on "Run again".
            self.load('scorcher', origin=s.origin)
            self.waitfor('fxpage.pictures > 10', 'the first pictures')
            end = time.monotonic() + 30
            while time.monotonic() < end:
                kept = self.e.wait('return caches.keys()')
                if len(kept) == 1 and kept != old:
                    break
                time.sleep(0.1)
            self.assertEqual(len(kept), 1, kept)
            self.assertNotEqual(kept, old, 'the new build was not kept')
            self.assertIn(' next-', kept[0])
            self.e.key('Escape')
            self.waitfor("fxpage.state === 'ended'", 'the demo to end on Esc')
            self.e.click('again')
            self.waitfor('document.querySelector(\'meta[name="build"]\') !== null &&'
                         " window.fxpage && fxpage.state === 'running' && fxpage.pictures > 10",
                         'the new build running')
            s.stop()

    def test_manifests_are_valid(self):
        for program in ('novaflux', 'scorcher'):
            with self.subTest(program=program):
                self.load(program)
                href = self.js("return document.querySelector('link[rel=manifest]').href")
                base = self.site.origin + program + '.html'
                self.assertEqual(href, urllib.parse.urljoin(base, program + '.webmanifest'))
                with open(os.path.join(args.site, program + '.webmanifest')) as f:
                    m = json.load(f)
                self.assertEqual(m['name'], program.upper())
                self.assertTrue(m['short_name'])
                scope = urllib.parse.urljoin(href, m.get('scope', '.'))
                start = urllib.parse.urljoin(href, m['start_url'])
                self.assertTrue(scope.startswith(self.site.origin), scope)
                self.assertTrue(start.startswith(scope), start)
                self.assertTrue(os.path.isfile(os.path.join(
                    args.site, urllib.parse.urlsplit(start).path.lstrip('/'))), start)
                self.assertEqual((m['display'], m['orientation']), ('fullscreen', 'landscape'))
                sizes = []
                for icon in m['icons']:
                    path = os.path.join(args.site, icon['src'])
                    with open(path, 'rb') as f:
                        data = f.read()
                    self.assertEqual(data[:8], b'\x89PNG\r\n\x1a\n', icon['src'])
                    w, h = struct.unpack('>II', pngchunk(data, b'IHDR')[:8])
                    self.assertEqual('%dx%d' % (w, h), icon['sizes'], icon['src'])
                    sizes.append(w)
                # What installing asks for at least.
                self.assertIn(192, sizes)
                self.assertIn(512, sizes)
                if 'manifest' in self.e.cannot:
                    say(self.e.cannot['manifest'])
                else:
                    # The engine's own reading of it.
                    got = self.e.cdp('Page.getAppManifest', {})
                    self.assertEqual(got.get('errors'), [], got.get('errors'))
                    self.assertEqual(json.loads(got['data'])['name'], m['name'])
                    self.workerready()
                    self.assertEqual(self.e.cdp('Page.getInstallabilityErrors')
                                     ['installabilityErrors'], [])


def main():
    global args, engine
    p = argparse.ArgumentParser()
    p.add_argument('--engine', choices=sorted(web_engines.ENGINES), default='chromium')
    p.add_argument('--site', required=True)
    p.add_argument('--native', required=True)
    p.add_argument('--out', default=os.path.join(tempfile.gettempdir(), 'web-test'))
    args, rest = p.parse_known_args()
    engine = web_engines.ENGINES[args.engine]
    for tool in ('capture/fxcapture', 'novaflux/novaflux', 'scorcher/scorcher'):
        if not os.access(native(tool), os.X_OK):
            sys.exit('web_test: %s is missing: build the native tree first (cmake --preset release'
                     ' && cmake --build --preset release)' % native(tool))
    for page_ in ('index.html', 'novaflux.html', 'scorcher.html', 'sw.js'):
        if not os.path.exists(os.path.join(args.site, page_)):
            sys.exit('web_test: %s is missing: build the site first' % page_)
    argv = [sys.argv[0], '-v'] + rest
    result = unittest.main(argv=argv, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == '__main__':
    main()
