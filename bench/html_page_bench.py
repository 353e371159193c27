#!/usr/bin/env python3
"""Times a list's web page in headless Chromium: from the request until its
folder tree shows, and a search typed into the box until its answer shows.

Usage: html_page_bench.py PAGE QUERY [RUNS]
Prints the median of RUNS (default 3) fresh loads.
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def wait(driver, script, timeout=120):
    end = time.monotonic() + timeout
    while not driver.execute_script(script):
        if time.monotonic() > end:
            raise TimeoutError(script)
        time.sleep(0.005)


def once(page, query):
    with tempfile.TemporaryDirectory() as profile:
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage",
                    "--window-size=1400,900",
                    "--user-data-dir=" + profile):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or
                                                  "/usr/bin/chromedriver"), options=options)
        try:
            start = time.monotonic()
            driver.get("file://" + os.path.abspath(page))
            wait(driver, "return document.querySelector('#tree .node') !== null")
            loaded = time.monotonic() - start
            in_page = driver.execute_script(
                "return performance.getEntriesByType('navigation')[0].loadEventEnd")
            box = driver.find_element(By.ID, "search")
            start = time.monotonic()
            box.send_keys(query)
            wait(driver, "return document.getElementById('status').textContent.indexOf('found') > 0")
            searched = time.monotonic() - start
            # The search itself, inside the page, without the driver's round trips.
            in_script = driver.execute_script(
                "var box = document.getElementById('search'); box.value = '';"
                "box.dispatchEvent(new Event('input'));"
                "var t = performance.now(); box.value = arguments[0];"
                "box.dispatchEvent(new Event('input')); document.body.offsetHeight;"
                "return performance.now() - t;", query)
            return loaded, in_page / 1000, searched, in_script / 1000
        finally:
            driver.quit()


def main():
    page, query = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    results = [once(page, query) for _ in range(runs)]
    med = [statistics.median(r[i] for r in results) for i in range(4)]
    print("web page in headless Chromium (median of %d loads):" % runs)
    print("  loaded until the folder tree shows: %.3fs (load event at %.3fs)" % (med[0], med[1]))
    print("  search %r typed until answered: %.3fs (the search in the page: %.3fs)"
          % (query, med[2], med[3]))


if __name__ == "__main__":
    main()
