"""A small client of the W3C WebDriver protocol over HTTP, enough to drive the launcher's pages
through WebKit's driver: sessions, window handles, elements, clicks, keys, script."""
import json
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(RuntimeError):
    pass


class Element:
    def __init__(self, session, ref):
        self.session = session
        self.ref = ref

    def _url(self, tail=""):
        return f"/element/{self.ref}{tail}"

    def click(self):
        self.session.call("POST", self._url("/click"), {})

    def send_keys(self, text):
        self.session.call("POST", self._url("/value"), {"text": text})

    def clear(self):
        self.session.call("POST", self._url("/clear"), {})

    @property
    def text(self):
        return self.session.call("GET", self._url("/text"))

    def attribute(self, name):
        return self.session.call("GET", self._url(f"/attribute/{name}"))

    def property(self, name):
        return self.session.call("GET", self._url(f"/property/{name}"))

    def rect(self):
        return self.session.call("GET", self._url("/rect"))


class Session:
    def __init__(self, driver_url, capabilities, timeout=60):
        self.base = driver_url.rstrip("/")
        self.id = None
        value = self._request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}}, timeout)
        self.id = value["sessionId"]

    def _request(self, method, path, body, timeout=60):
        url = self.base + ("" if self.id is None else f"/session/{self.id}") + path
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                answer = json.loads(response.read().decode() or "{}")
        except urllib.error.HTTPError as error:
            try:
                answer = json.loads(error.read().decode())
            except ValueError:
                raise WebDriverError(f"{method} {path}: HTTP {error.code}") from None
            value = answer.get("value", {})
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None
        return answer.get("value")

    def call(self, method, path, body=None, timeout=30):
        return self._request(method, path, body, timeout)

    def close(self):
        if self.id is not None:
            try:
                self._request("DELETE", "", None, 10)
            except (WebDriverError, OSError):
                pass
            self.id = None

    # Windows (one per page: main, dock, preview).
    def handles(self):
        return self.call("GET", "/window/handles")

    def switch_to(self, handle):
        self.call("POST", "/window", {"handle": handle})

    def url(self):
        return self.call("GET", "/url")

    # Script in the current page; arguments and result are JSON (elements come back as Element).
    def script(self, source, *args):
        return self._wrap(self.call("POST", "/execute/sync", {"script": source, "args": list(args)}))

    def script_async(self, source, *args):
        return self._wrap(self.call("POST", "/execute/async", {"script": source, "args": list(args)}))

    def _wrap(self, value):
        if isinstance(value, dict) and ELEMENT in value:
            return Element(self, value[ELEMENT])
        if isinstance(value, list):
            return [self._wrap(v) for v in value]
        return value

    def find_all(self, css):
        return [Element(self, v[ELEMENT]) for v in self.call("POST", "/elements", {"using": "css selector", "value": css})]

    def find(self, css, timeout=10.0):
        """The first element matching the selector, waiting for it to appear."""
        end = time.monotonic() + timeout
        while True:
            found = self.find_all(css)
            if found:
                return found[0]
            if time.monotonic() > end:
                raise WebDriverError(f"no element matches {css!r} within {timeout} s")
            time.sleep(0.1)

    def find_by_text(self, css, text, timeout=10.0):
        """The first element matching the selector whose text contains `text`."""
        end = time.monotonic() + timeout
        while True:
            found = self.script(
                "return Array.from(document.querySelectorAll(arguments[0]))"
                ".find(e => e.textContent.includes(arguments[1])) || null;", css, text)
            if found is not None:
                return found
            if time.monotonic() > end:
                raise WebDriverError(f"no {css!r} holds {text!r} within {timeout} s")
            time.sleep(0.1)
