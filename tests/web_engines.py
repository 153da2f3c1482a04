"""The three browser engines the web tests drive, behind one small interface: headless Chromium
through chromedriver and Selenium, Firefox ESR through puppeteer-core over WebDriver BiDi (a node
process, firefox_bridge.js), WebKit's MiniBrowser through WebKitWebDriver and Selenium on a
private Xvfb. Each says what it cannot do in `cannot` (a check's name to the reason), so that the
checks say so and do the rest.

Scripts are function bodies with `return`; arguments arrive in `arguments`. `wait` runs a body
that returns a promise and gives what it resolves to.
"""

import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import time

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoSuchFrameException
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    sys.exit('web_test: this python has no Selenium (python3-selenium: scripts/deps.sh test)')

WIDTH, HEIGHT = 1280, 657  # the viewport every engine starts with (Chromium's at 1280x800)

SELENIUMKEYS = {'Escape': Keys.ESCAPE, 'ArrowRight': Keys.ARROW_RIGHT, 'f': 'f'}

# How a script's promise comes back through WebDriver classic's asynchronous call.
ASYNC = '''const done = arguments[arguments.length - 1];
    Promise.resolve().then(() => new Function(arguments[0])(...arguments[1]))
        .then(v => done({value: v}), e => done({error: String(e)}));'''

# Whether the element is shown.
SHOWN = '''const e = document.getElementById(arguments[0]);
    return e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';'''


def freeport():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def descendants(pid):
    """The processes under pid, as (pid, command line) pairs."""
    children = {}
    for stat in glob.glob('/proc/[0-9]*/stat'):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(stat.split('/')[2]))
        except (OSError, IndexError, ValueError):
            pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            try:
                with open('/proc/%d/cmdline' % child, 'rb') as f:
                    found.append((child, f.read().replace(b'\0', b' ').decode(errors='replace')))
            except OSError:
                continue
            todo.append(child)
    return found


class selenium_engine:
    """What Chromium and WebKit share: WebDriver classic through Selenium."""

    # What a script that a navigation overtook raises (WebKit ends it at the unload).
    overtaken = (NoSuchFrameException,)

    def get(self, url):
        self.d.get(url)

    def reload(self):
        self.d.refresh()

    def js(self, body, *a):
        return self.d.execute_script(body, *a)

    def wait(self, body, *a):
        r = self.d.execute_async_script(ASYNC, body, list(a))
        if 'error' in r:
            raise RuntimeError(r['error'])
        return r['value']

    def key(self, name):
        ActionChains(self.d).send_keys(SELENIUMKEYS[name]).perform()

    def click(self, id):
        self.d.find_element(By.ID, id).click()

    def shown(self, id):
        return self.js(SHOWN, id)

    def screenshot(self, path):
        self.d.save_screenshot(path)

    def settledfull(self, on):
        """A condition on the page that holds once the engine's own full screen change is done
        (after the page was told of it), so that the next toggle is not lost."""
        return 'true'

    def hide(self, seconds):
        main = self.d.current_window_handle
        self.d.switch_to.new_window('tab')
        time.sleep(seconds)
        self.d.close()
        self.d.switch_to.window(main)


class chromium(selenium_engine):
    name = 'chromium'
    cannot = {}

    def __init__(self, out):
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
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
        self.d = webdriver.Chrome(service=Service(shutil.which('chromedriver') or 'chromedriver'),
                                  options=o)
        self.d.set_script_timeout(30)
        self.pid = self.d.service.process.pid

    def cdp(self, method, params=None):
        return self.d.execute_cdp_cmd(method, params or {})

    def requests(self):
        urls = []
        for entry in self.d.get_log('performance'):
            message = json.loads(entry['message'])['message']
            if message['method'] not in ('Network.requestWillBeSent', 'Network.webSocketCreated'):
                continue
            params = message['params']
            urls.append(params['request']['url'] if 'request' in params else params['url'])
        return urls

    def viewport(self, width, height, ratio=1, mobile=False):
        self.cdp('Emulation.setDeviceMetricsOverride', {
            'width': width, 'height': height, 'deviceScaleFactor': ratio, 'mobile': mobile})

    def clearviewport(self):
        self.cdp('Emulation.clearDeviceMetricsOverride')

    def tap(self, id):
        """A finger's tap on the element's centre, as a touch screen sends it."""
        x, y = self.js('''const r = document.getElementById(arguments[0]).getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2];''', id)
        point = [{'x': x, 'y': y, 'radiusX': 4, 'radiusY': 4, 'force': 1, 'id': 1}]
        self.cdp('Input.dispatchTouchEvent', {'type': 'touchStart', 'touchPoints': point})
        self.cdp('Input.dispatchTouchEvent', {'type': 'touchEnd', 'touchPoints': []})

    def hide(self, seconds):
        # Frozen is what a browser does to a hidden tab at worst: no timer runs at all.
        self.cdp('Page.setWebLifecycleState', {'state': 'frozen'})
        time.sleep(seconds)
        self.cdp('Page.setWebLifecycleState', {'state': 'active'})
        super().hide(0)

    def quit(self):
        self.d.quit()


class webkit(selenium_engine):
    name = 'webkit'
    cannot = {
        'ratio': 'its window cannot take another device pixel ratio',
        'phone': 'its window cannot be as narrow as a phone: the page is checked in a 390x844 frame',
        'freeze': 'no freezing a page: the page is hidden by another tab only',
        'requests': 'no network log: the page\'s own resource timing is checked instead',
        'touch': 'no touch input: a click stands for the tap',
        'lock': 'no Keyboard Lock API: the page says how Esc behaves in full screen',
        'network': 'no network emulation: the server is stopped, which is what offline is',
        'manifest': 'no reading of the manifest by the engine: its file is checked',
    }

    def __init__(self, out):
        from selenium.webdriver.webkitgtk.options import Options
        binary = (glob.glob('/usr/lib/*/webkit2gtk-4.1/MiniBrowser') or
                  glob.glob('/usr/lib/*/webkit2gtk-4.0/MiniBrowser'))
        if not binary or not shutil.which('WebKitWebDriver') or not shutil.which('Xvfb'):
            sys.exit('web_test: WebKit needs webkit2gtk-driver and xvfb (scripts/deps.sh test)')
        self.log = open(os.path.join(out, 'webkit.log'), 'wb')
        r, w = os.pipe()
        self.x = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-screen', '0', '1600x1200x24',
                                   '-nolisten', 'tcp'], pass_fds=[w], stderr=self.log)
        os.close(w)
        with os.fdopen(r) as f:
            display = ':' + f.readline().strip()
        port = freeport()
        self.driver = subprocess.Popen(['WebKitWebDriver', '--port=%d' % port],
                                       env={**os.environ, 'DISPLAY': display},
                                       stdout=self.log, stderr=self.log)
        self.pid = self.driver.pid
        o = Options()
        o.binary_location = binary[0]
        o.add_argument('--automation')
        end = time.monotonic() + 20
        while True:
            try:
                self.d = webdriver.Remote('http://127.0.0.1:%d' % port, options=o)
                break
            except Exception:
                if time.monotonic() > end:
                    raise
                time.sleep(0.1)
        self.d.set_script_timeout(30)
        self.viewport(WIDTH, HEIGHT)

    def viewport(self, width, height, ratio=1, mobile=False):
        """The window resized so that its page gets width x height, or as near as it goes."""
        self.d.set_window_size(width, height)
        iw, ih = self.js('return [innerWidth, innerHeight]')
        size = self.d.get_window_size()
        self.d.set_window_size(size['width'] + width - iw, size['height'] + height - ih)

    def clearviewport(self):
        self.viewport(WIDTH, HEIGHT)

    def settledfull(self, on):
        # With no window manager on its Xvfb, full screen hides MiniBrowser's toolbar and leaves
        # the window as it was; the page is told before the toolbar goes or comes back.
        return 'innerHeight %s %d' % ('>' if on else '===', HEIGHT)

    def requests(self):
        return self.js('''return [location.href].concat(
            performance.getEntriesByType('resource').map(e => e.name));''')

    def quit(self):
        try:
            self.d.quit()
        finally:
            self.driver.terminate()
            self.driver.wait(10)
            self.x.terminate()
            self.x.wait(10)
            self.log.close()


class firefox:
    name = 'firefox'
    overtaken = ()
    cannot = {
        'freeze': 'no freezing a page: the page is hidden by another tab only',
        'touch': 'no touch input over WebDriver BiDi here: a click stands for the tap',
        'lock': 'no Keyboard Lock API: the page says how Esc behaves in full screen',
        'fullscreen': 'headless, its page never has the focus, and it refuses full screen to an '
                      'unfocused page: the refusal is checked, and that the page says so',
        'network': 'no network emulation: the server is stopped, which is what offline is',
        'manifest': 'no reading of the manifest by the engine: its file is checked',
    }

    def __init__(self, out):
        executable = shutil.which('firefox-esr') or shutil.which('firefox')
        bridge = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'firefox_bridge.js')
        if not executable:
            sys.exit('web_test: no firefox-esr (scripts/deps.sh test)')
        if subprocess.run(['node', '-e', 'require.resolve("puppeteer-core")'],
                          stderr=subprocess.DEVNULL).returncode != 0:
            sys.exit('web_test: node finds no puppeteer-core (NODE_PATH=%s): scripts/deps.sh test '
                     'installs it into the web build tree' % os.environ.get('NODE_PATH', ''))
        self.log = open(os.path.join(out, 'firefox.log'), 'wb')
        self.p = subprocess.Popen(['node', bridge], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=self.log, env=os.environ)
        self.pid = self.call('launch', executable)

    def call(self, op, *a):
        self.p.stdin.write((json.dumps({'op': op, 'args': list(a)}) + '\n').encode())
        self.p.stdin.flush()
        line = self.p.stdout.readline()
        if not line:
            raise RuntimeError('the Firefox bridge ended (see firefox.log)')
        r = json.loads(line)
        if 'error' in r:
            raise RuntimeError(r['error'])
        return r['value']

    def get(self, url):
        self.call('goto', url)

    def reload(self):
        self.call('reload')

    def js(self, body, *a):
        return self.call('js', body, list(a))

    wait = js

    def key(self, name):
        self.call('key', name)

    def click(self, id):
        self.call('click', id)

    def shown(self, id):
        return self.js(SHOWN, id)

    def screenshot(self, path):
        self.call('screenshot', path)

    def viewport(self, width, height, ratio=1, mobile=False):
        self.call('viewport', width, height, ratio)

    def clearviewport(self):
        self.viewport(WIDTH, HEIGHT)

    def hide(self, seconds):
        self.call('hide', int(seconds * 1000))

    def requests(self):
        return self.call('requests')

    def quit(self):
        try:
            self.call('quit')
        finally:
            self.p.wait(20)
            self.log.close()


ENGINES = {e.name: e for e in (chromium, firefox, webkit)}
