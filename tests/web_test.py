#!/usr/bin/env python3
"""The web site in a real browser: headless Chromium, driven through chromedriver, loads the pages
from a loopback server and is checked against the native build, which is the reference: its
fxcapture for the pictures, its programs on the headless display for the text they write.

  web_test.py --site DIR --native DIR [--out DIR] [unittest arguments]

--native is a native build tree (the release preset) holding capture/fxcapture,
novaflux/novaflux and scorcher/scorcher. Screenshots at 1280x800 and, on a picture mismatch, the
canvas as the browser had it go to --out.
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

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    sys.exit('web_test: this python has no Selenium (python3-selenium: scripts/deps.sh test)')

STEPS = 300  # frame steps before the pictures are compared
NOVATIME = '12:34:56.78'  # NOVAFLUX seeds from the time of day
RATE = 25_175_000 / (800 * 449)  # the retrace grid, Hz

args = None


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
            palette = pngpalette(f.read())
    lut = [palette[3 * k:3 * k + 3] + b'\xff' for k in range(256)]
    return b''.join(lut[i] for i in indices)


def pngpalette(data):
    at = 8
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        if kind == b'PLTE':
            return data[at + 8:at + 8 + length].ljust(768, b'\0')
        at += 12 + length
    raise ValueError('the PNG has no palette')


class site(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a):
        pass


def browser():
    o = Options()
    o.binary_location = shutil.which('chromium') or 'chromium'
    flags = ['--headless=new', '--disable-gpu', '--window-size=1280,800',
             # Nothing of the browser's own on the network, so that every request is the page's.
             '--disable-background-networking', '--disable-component-update', '--disable-sync',
             '--disable-default-apps', '--disable-extensions', '--no-first-run',
             '--no-default-browser-check', '--metrics-recording-only']
    if os.geteuid() == 0:
        flags.append('--no-sandbox')  # Chromium refuses to start its sandbox as root
    for f in flags:
        o.add_argument(f)
    o.set_capability('goog:loggingPrefs', {'performance': 'ALL'})
    return webdriver.Chrome(service=Service(shutil.which('chromedriver') or 'chromedriver'),
                            options=o)


class page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        handler = functools.partial(site, directory=args.site)
        cls.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.origin = 'http://127.0.0.1:%d/' % cls.server.server_address[1]
        cls.d = browser()
        cls.d.set_script_timeout(30)

    @classmethod
    def tearDownClass(cls):
        cls.d.quit()
        cls.server.shutdown()

    def setUp(self):
        os.makedirs(args.out, exist_ok=True)
        self.d.get_log('performance')  # what earlier tests' pages asked for is theirs

    def tearDown(self):
        # Whatever a test did, its pages asked nothing of any host but the one serving them.
        elsewhere = []
        for entry in self.d.get_log('performance'):
            message = json.loads(entry['message'])['message']
            if message['method'] not in ('Network.requestWillBeSent', 'Network.webSocketCreated'):
                continue
            params = message['params']
            url = params['request']['url'] if 'request' in params else params['url']
            # data: URLs (the page's empty icon) are not requests to a host.
            if not (url.startswith(self.origin) or url.startswith('data:')):
                elsewhere.append(url)
        self.assertEqual(elsewhere, [], 'requests to other hosts')

    def js(self, script, *a):
        return self.d.execute_script(script, *a)

    def waitfor(self, condition, what, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.js('return ' + condition):
                return
            time.sleep(0.05)
        self.fail('timed out waiting for ' + what + ': ' + json.dumps(self.js('return fxpage')))

    def load(self, name, query=''):
        self.d.get(self.origin + name + '.html' + query)
        self.waitfor('window.fxpage !== undefined', 'the page')

    def canvas(self):
        return base64.b64decode(self.js('''
            const d = document.getElementById('screen').getContext('2d')
                .getImageData(0, 0, 320, 200).data;
            let s = '';
            for (let k = 0; k < d.length; k += 0x8000)
                s += String.fromCharCode.apply(null, d.subarray(k, k + 0x8000));
            return btoa(s);'''))

    def save(self, name, rgba):
        path = os.path.join(args.out, name)
        with open(path, 'wb') as f:
            f.write(b'P6 320 200 255\n' + bytes(b for k, b in enumerate(rgba) if k % 4 != 3))
        return path

    def test_pictures_equal_the_capture_tools_frames(self):
        for effect, clock in (('scorcher', None), ('novaflux', NOVATIME)):
            with self.subTest(effect=effect):
                query = '?pause=%d' % STEPS + ('&time=' + clock if clock else '')
                self.load(effect, query)
                self.waitfor('fxpage.pictures >= %d' % (STEPS + 1), 'step %d' % STEPS)
                time.sleep(0.3)
                self.assertEqual(self.js('return fxpage.pictures'), STEPS + 1,
                                 'the page did not hold at the step asked for')
                got, want = self.canvas(), captured(effect, STEPS, clock)
                self.d.save_screenshot(os.path.join(args.out, effect + '.png'))
                if got != want:
                    wrong = [k // 4 for k in range(0, len(want), 4) if got[k:k + 4] != want[k:k + 4]]
                    self.fail('%d pixels differ, the first at x=%d y=%d (the canvas: %s)'
                              % (len(wrong), wrong[0] % 320, wrong[0] // 320,
                                 self.save(effect + '-canvas.ppm', got)))
                # The frame step after the held one runs once it is let go.
                self.js('fxpage.resume()')
                self.waitfor('fxpage.pictures > %d' % (STEPS + 1), 'the demo to go on')
        print('first picture %.0f ms after navigation started' % self.js('return fxpage.firstframe'),
              file=sys.stderr)

    def test_keys_then_banner_then_run_again(self):
        code, out = runnative('scorcher', {'FX_KEYS': '1:01'})
        self.assertEqual(code, 0)
        self.load('scorcher')
        self.waitfor('fxpage.pictures > 10', 'the first pictures')
        ActionChains(self.d).send_keys(Keys.ARROW_RIGHT).perform()
        shown = self.js('return fxpage.pictures')
        self.waitfor('fxpage.pictures > %d' % (shown + 20), 'the demo to go on after an arrow key')
        self.assertEqual(self.js('return fxpage.state'), 'running')

        ActionChains(self.d).send_keys(Keys.ESCAPE).perform()
        self.waitfor("fxpage.state === 'ended'", 'the demo to end on Esc')
        self.assertEqual(self.js('return fxpage.code'), 0)
        self.assertFalse(self.d.find_element(By.ID, 'screen').is_displayed())
        self.assertEqual(self.js("return document.getElementById('output').textContent"),
                         astext(out))
        self.d.save_screenshot(os.path.join(args.out, 'scorcher-banner.png'))

        self.d.find_element(By.ID, 'again').click()
        self.waitfor("fxpage.state === 'running' && fxpage.pictures > 10", 'a second run')
        self.assertTrue(self.d.find_element(By.ID, 'screen').is_displayed())
        self.assertFalse(self.d.find_element(By.ID, 'text').is_displayed())

    def test_error_exit_shows_its_diagnostic(self):
        code, out = runnative('novaflux', {'FX_FAULT': 'alloc'})
        self.assertEqual(code, 203)
        self.load('novaflux', '?fault=alloc')
        self.waitfor("fxpage.state === 'ended'", 'the error exit')
        self.assertEqual(self.js('return fxpage.code'), 203)
        self.assertEqual(self.js('return fxpage.pictures'), 0)
        self.assertEqual(self.js("return document.getElementById('output').textContent"),
                         astext(out))
        self.d.save_screenshot(os.path.join(args.out, 'novaflux-error.png'))

    def test_a_module_that_does_not_load_is_said_so(self):
        self.d.execute_cdp_cmd('Network.enable', {})
        self.d.execute_cdp_cmd('Network.setBlockedURLs', {'urls': ['*.wasm']})
        try:
            self.load('novaflux')
            self.waitfor("fxpage.state === 'ended'", 'the failed start')
        finally:
            self.d.execute_cdp_cmd('Network.setBlockedURLs', {'urls': []})
        self.assertTrue(self.d.find_element(By.ID, 'output').text.startswith(
            'novaflux: cannot start: '))
        self.assertTrue(self.d.find_element(By.ID, 'again').is_displayed())

    def test_index_links_both_demos_with_their_pictures(self):
        self.d.get(self.origin)
        self.waitfor("document.readyState === 'complete'", 'the index')
        links = self.js('return [...document.links].map(a => a.getAttribute("href"))')
        pictures = self.js('''return [...document.images].map(i =>
            [i.getAttribute("src"), i.naturalWidth > 0])''')
        for name, picture in (('novaflux', 'novaflux.gif'), ('scorcher', 'scorcher.png')):
            self.assertIn(name + '.html', links)
            self.assertIn([picture, True], pictures)

    def test_no_burst_after_the_page_was_hidden(self):
        self.load('scorcher')
        self.waitfor('fxpage.pictures > 10', 'the first pictures')
        self.js('''window.seen = [];
            document.addEventListener('visibilitychange', () => seen.push(
                [document.visibilityState, performance.now(), fxpage.pictures]));''')
        # Frozen is what a browser does to a hidden tab at worst: no timer runs at all.
        self.d.execute_cdp_cmd('Page.setWebLifecycleState', {'state': 'frozen'})
        time.sleep(3)
        self.d.execute_cdp_cmd('Page.setWebLifecycleState', {'state': 'active'})
        main = self.d.current_window_handle
        self.d.switch_to.new_window('tab')
        self.d.close()
        self.d.switch_to.window(main)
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

    def test_full_screen_by_f_and_button_esc_stays_the_demos(self):
        self.load('scorcher')
        self.waitfor('fxpage.pictures > 0', 'the first picture')
        full = 'document.fullscreenElement !== null'
        key = lambda: ActionChains(self.d).send_keys('f').perform()
        button = lambda: self.d.find_element(By.ID, 'full').click()
        for how, toggle in (('F key', key), ('button', button)):
            with self.subTest(how=how):
                toggle()
                self.waitfor(full, 'full screen by ' + how)
                toggle()
                self.waitfor('!(' + full + ')', 'leaving full screen by ' + how)
        # Full screen locks Esc for the page (headless Chromium has no browser Esc of its own to
        # take it, so the request itself is what is seen), and Esc there ends the demo.
        self.js('''const keyboard = navigator.keyboard, lock = keyboard.lock.bind(keyboard);
            window.locked = null;
            keyboard.lock = keys => { locked = keys; return lock(keys); };''')
        key()
        self.waitfor(full, 'full screen')
        self.waitfor('locked !== null', 'the keyboard lock')
        self.assertEqual(self.js('return locked'), ['Escape'])
        ActionChains(self.d).send_keys(Keys.ESCAPE).perform()
        self.waitfor("fxpage.state === 'ended'", 'the demo to end on Esc in full screen')
        self.assertTrue(self.js('return ' + full))
        self.assertFalse(self.d.find_element(By.ID, 'hint').is_displayed())
        key()
        self.waitfor('!(' + full + ')', 'leaving full screen')
        # Without the Keyboard Lock API the page says what the first Esc does.
        self.load('scorcher')
        self.js("Object.defineProperty(navigator, 'keyboard', {value: undefined})")
        key()
        self.waitfor(full, 'full screen')
        self.waitfor("!document.getElementById('hint').hidden", 'the hint')
        self.assertIn('Esc leaves full screen', self.d.find_element(By.ID, 'hint').text)

    def test_picture_is_the_largest_sharp_4_3(self):
        self.load('scorcher')
        self.waitfor('fxpage.pictures > 0', 'the first picture')
        self.assertEqual(self.js("return getComputedStyle(document.getElementById('screen'))"
                                 ".imageRendering"), 'pixelated')
        try:
            for width, height, ratio in ((1280, 657, 1), (700, 900, 1), (1000, 500, 2),
                                         (999, 601, 1.5)):
                with self.subTest(width=width, height=height, ratio=ratio):
                    self.d.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
                        'width': width, 'height': height, 'deviceScaleFactor': ratio,
                        'mobile': False})
                    self.waitfor('innerWidth === %d && devicePixelRatio === %s' % (width, ratio),
                                 'the new size')
                    time.sleep(0.1)
                    r = self.js('''const r = document.getElementById('screen')
                        .getBoundingClientRect(); return [r.left, r.top, r.width, r.height];''')
                    x, y, w, h = (v * ratio for v in r)
                    W, H = width * ratio, height * ratio
                    # Layout keeps CSS pixels in 64ths.
                    for v in (x, y, w, h):
                        self.assertAlmostEqual(v, round(v), delta=ratio / 64,
                                               msg='not on whole device pixels')
                    self.assertEqual(round(w) * 3, round(h) * 4, 'not 4:3')
                    self.assertLessEqual(x + w, W)
                    self.assertLessEqual(y + h, H)
                    # The largest: no room for one more 4x3 step in either direction.
                    self.assertTrue(w + 4 > W or h + 3 > H, 'not the largest')
                    self.assertLessEqual(abs(x - (W - w - x)), 2, 'not centred across')
                    self.assertLessEqual(abs(y - (H - h - y)), 2, 'not centred down')
        finally:
            self.d.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument('--site', required=True)
    p.add_argument('--native', required=True)
    p.add_argument('--out', default=os.path.join(tempfile.gettempdir(), 'web-test'))
    args, rest = p.parse_known_args()
    for tool in ('capture/fxcapture', 'novaflux/novaflux', 'scorcher/scorcher'):
        if not os.access(native(tool), os.X_OK):
            sys.exit('web_test: %s is missing: build the native tree first (cmake --preset release'
                     ' && cmake --build --preset release)' % native(tool))
    for page_ in ('index.html', 'novaflux.html', 'scorcher.html'):
        if not os.path.exists(os.path.join(args.site, page_)):
            sys.exit('web_test: %s is missing: build the site first' % page_)
    unittest.main(argv=[sys.argv[0], '-v'] + rest)


if __name__ == '__main__':
    main()
