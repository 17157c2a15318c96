#!/usr/bin/env python3
"""korctl serve in a real browser: Debian's chromium, headless, driven by chromedriver.

Usage: serve_browser_test.py KORCTL ENGINE_DIR BROWSER_FLEET SCREENSHOT

Exits 0 when every check passed, 1 on a failure, and 77 (skipped) with a message when
chromium or its driver cannot start.
"""
import os
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException, WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError as error:
    skip("python3-selenium is not installed: %s" % error)

KORCTL, ENGINE_DIR, BROWSER_FLEET, SCREENSHOT = sys.argv[1:5]
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


class Server:
    """korctl serve on a free loopback port, with its own prefix folder."""

    def __init__(self, fleet, interval="0.3"):
        self.prefix = tempfile.TemporaryDirectory()
        env = dict(os.environ, KORDLLS_DLL_PATH=ENGINE_DIR, KORZEP_FLEET=fleet,
                   KORDLLS_PREFIX=self.prefix.name)
        self.process = subprocess.Popen(
            [KORCTL, "serve", "--listen", "127.0.0.1:0", "--interval", interval],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        self.url = None
        for line in self.process.stdout:
            if line.startswith("listening on "):
                self.url = line.split()[-1]
                break
        if self.url is None:
            raise RuntimeError("korctl serve did not start: " + self.process.stderr.read())

    def stop(self):
        self.process.terminate()
        code = self.process.wait(10)
        check(code == 0, "korctl serve ends with 0 on SIGTERM (got %s)" % code)
        self.prefix.cleanup()


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def no_dialog(driver):
    try:
        driver.switch_to.alert
        return False
    except NoAlertPresentException:
        return True


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=1280,800"):
        options.add_argument(argument)
    if not os.path.exists("/usr/bin/chromium") or not os.path.exists("/usr/bin/chromedriver"):
        skip("chromium and chromium-driver are not installed")
    try:
        return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    except WebDriverException as error:
        skip("chromium cannot start: %s" % error.msg)


def rows(driver):
    return driver.find_elements(By.CSS_SELECTOR, "#fleet tbody tr")


def main():
    driver = start_browser()
    try:
        # The page's own area is 1280x800, whatever the window's frame takes.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 1280, "height": 800, "deviceScaleFactor": 1,
                                "mobile": False})
        built_in = Server("")
        try:
            driver.get(built_in.url)
            wait_for(lambda: driver.execute_script("return document.body.dataset.loaded"), 5)
            names = [row.find_elements(By.TAG_NAME, "td")[6].text for row in rows(driver)]
            check(names == ["KOR_OSTRA_1", "KOR_VOREL_2", "KOR_VOREL_4", "KOR_TESSEL_8",
                            "KOR_OSTRA_16", "KOR_OTHER_64"],
                  "the page shows the six built-in printers: %s" % names)
            offline = [row.get_attribute("data-port") for row in rows(driver)
                       if "offline" in row.get_attribute("class")]
            check(offline == ["KOR_OSTRA_16"], "only the off-line printer's row is red: %s" % offline)
            check(wait_for(lambda: driver.find_element(By.ID, "connection").text == "live", 3),
                  "the connection indicator shows the stream is live")
            shown = time.monotonic()
            alerted = wait_for(
                lambda: len(driver.find_elements(By.CSS_SELECTOR, "#feed li")) > 0, 2)
            check(alerted, "an alert posted by the engine is in the feed within 2 s "
                  "(%.2f s)" % (time.monotonic() - shown))
            panel = driver.find_element(By.CSS_SELECTOR, "#panels .panel pre").text
            check(panel.startswith("READY"), "the panel view shows the panel: %r" % panel)
            time.sleep(1)
            driver.save_screenshot(SCREENSHOT)
            check(os.path.getsize(SCREENSHOT) > 0, "screenshot saved in " + SCREENSHOT)
        finally:
            built_in.stop()

        browser = Server(BROWSER_FLEET, interval="0.2")
        try:
            driver.get(browser.url)
            wait_for(lambda: driver.execute_script("return document.body.dataset.loaded"), 5)
            late = driver.find_element(By.CSS_SELECTOR, 'tr[data-port="BROWSER_LATE"]')
            check("offline" not in late.get_attribute("class"), "BROWSER_LATE is on line at first")
            check(wait_for(lambda: "offline" in late.get_attribute("class"), 12),
                  "BROWSER_LATE's row turns red when it goes off line")
            check(late.value_of_css_property("background-color") != "" and
                  late.find_element(By.TAG_NAME, "td").value_of_css_property(
                      "background-color") == "rgba(255, 205, 210, 1)",
                  "the red is the off-line colour")
            markup = driver.find_element(By.CSS_SELECTOR, 'tr[data-port="BROWSER_MARKUP"]')
            nickname = markup.find_elements(By.TAG_NAME, "td")[7].text
            check(nickname == "<img src=x onerror=alert(1)>",
                  "the markup nickname shows literally: %r" % nickname)
            check(not driver.find_elements(By.CSS_SELECTOR, "#fleet img, #panels img, #panels b"),
                  "no element was made from fleet texts")
            check(no_dialog(driver), "no script of the fleet ran (no alert dialog)")
        finally:
            browser.stop()
    finally:
        driver.quit()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
