#!/usr/bin/env python3
"""The web page list in a real browser: headless Chromium driven by Selenium.

dirtally-cli writes the page of a small tree; Chromium loads it from disk.
The test reads the title and the totals, moves through the folder tree from
the keyboard, types into the search box and checks which rows show, reads
the box-drawing art of a code page 437 description back, checks that only
the rows in view are in the document, that hostile names and descriptions
show as text and run nothing, and that the console stayed free of errors.

Usage: list_html_browser_test.py DIRTALLY_CLI
Exits 77 (skipped) where Chromium or its driver is not installed.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

SKIP = 77
CLI = sys.argv[1]
FILE_TIME = 884865600  # 1998-01-15 12:00 UTC
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
ART = "\u2554\u2550\u2550\u2557\n\u2551HI\u2551\n\u255a\u2550\u2550\u255d"
HOSTILE_DIR = "<script>alert(1)<"  # with its file "script>.zip": "<script>alert(1)</script>.zip"
HOSTILE_FILE = '<img src=x onerror="window.pwned=2">.txt'

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def browser_paths():
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver") or (
        "/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)
    return chromium, driver


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (FILE_TIME, FILE_TIME))


def make_zip(path, diz):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("FILE_ID.DIZ", diz)
        z.writestr("data.txt", b"data")
    os.utime(path, (FILE_TIME, FILE_TIME))


def make_tree(root):
    make_zip(os.path.join(root, "art.zip"),
             b"\xC9\xCD\xCD\xBB\r\n\xBAHI\xBA\r\n\xC8\xCD\xCD\xBC\r\n")
    make_zip(os.path.join(root, "alpha-tool.zip"), b"Alpha tool for beta testers\r\n")
    write(os.path.join(root, "beta.txt"), b"beta")
    write(os.path.join(root, "gamma.bin"), b"g" * 1000)
    os.mkdir(os.path.join(root, "many"))
    for i in range(3000):
        write(os.path.join(root, "many", "file%04d.dat" % i), b"x" * (i % 7 + 1))
    bad = os.path.join(root, HOSTILE_DIR)
    os.mkdir(bad)
    make_zip(os.path.join(bad, "script>.zip"),
             b"</script><script>window.pwned=1</script><img src=x onerror=window.pwned=3>\r\n")
    write(os.path.join(bad, HOSTILE_FILE), b"hostile")


def main():
    chromium, driver_path = browser_paths()
    if chromium is None or driver_path is None:
        print("skipped: Chromium or chromedriver is not installed "
              "(scripts/install-deps.sh installs chromium and chromium-driver)")
        return SKIP
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree")
        os.mkdir(root)
        make_tree(root)
        page = os.path.join(tmp, "list.html")
        p = subprocess.run([CLI, "list", root, "--format", "html", "--multi-line", "-o", page,
                            "--title", "Test <b>CD</b>"], env=ENV, capture_output=True)
        check(p.returncode == 0, "dirtally-cli: %s" % p.stderr)

        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage",
                    "--window-size=1400,900",
                    "--user-data-dir=" + os.path.join(tmp, "profile")):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to run as root otherwise
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(driver_path), options=options)
        try:
            run_checks(driver, page, root, By, Keys, NoAlertPresentException)
        finally:
            driver.quit()
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


def run_checks(driver, page, root, By, Keys, NoAlertPresentException):
    driver.get("file://" + page)

    def wait_for(condition, what, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if condition():
                return True
            time.sleep(0.05)
        check(False, "timed out: " + what)
        return False

    def rows():
        return driver.find_elements(By.CSS_SELECTOR, "#rows .row")

    def texts(selector):
        # One call, so rows the page replaces meanwhile are never read half.
        return driver.execute_script(
            "return [].map.call(document.querySelectorAll(arguments[0]),"
            " function (e) { return e.textContent; });", selector)

    def file_names():
        return sorted(texts("#rows .row.file .name"))

    def heading():
        return texts("#heading")[0]

    wait_for(lambda: len(rows()) > 0, "the first folder's rows")
    check(texts("#title")[0].startswith("Test <b>CD</b>  -  "),
          "title shown as text: %r" % texts("#title"))
    check(driver.title.startswith("Test <b>CD</b>"), "document title: %r" % driver.title)
    total = texts("#total")[0]
    check(total.startswith("3 folders, 3,006 files, "), "grand total: %r" % total)

    # The start folder: its files, its counts, the art drawn as drawn.
    check(file_names() == ["alpha-tool.zip", "art.zip", "beta.txt", "gamma.bin"],
          "start folder rows: %r" % file_names())
    check("4 files" in heading(), "folder counts: %r" % heading())
    art = driver.execute_script(
        "var r = [].slice.call(document.querySelectorAll('#rows .row.file'))"
        ".filter(function (r) { return r.querySelector('.name').textContent === 'art.zip'; });"
        "return r.length ? r[0].querySelector('.desc').textContent : null;")
    check(art == ART, "art read back: %r" % art)

    # The keyboard: down the tree to the big folder; only the rows in view
    # are in the document, and the last one comes when scrolled to.
    tree = driver.find_element(By.ID, "tree")
    tree.click()
    tree.send_keys(Keys.HOME)
    tree.send_keys(Keys.ARROW_DOWN)
    folder_two = heading()
    tree.send_keys(Keys.ARROW_DOWN)
    wait_for(lambda: heading() != folder_two, "the keyboard moved to the next folder")
    if not heading().startswith(os.path.join(root, "many")):
        tree.send_keys(Keys.ARROW_UP)
    wait_for(lambda: heading().startswith(os.path.join(root, "many")), "the big folder: " + heading())
    check("3,000 files" in heading(), "big folder counts: %r" % heading())
    in_document = len(rows())
    check(0 < in_document < 150, "rows in the document for 3,000 files: %d" % in_document)
    driver.find_element(By.ID, "rows").send_keys(Keys.END)
    wait_for(lambda: "file2999.dat" in file_names(), "the last row after End")

    # Search as you type, by name and by description.
    search = driver.find_element(By.ID, "search")
    search.send_keys(Keys.ESCAPE)
    driver.find_element(By.TAG_NAME, "body").send_keys("/")
    check(driver.switch_to.active_element == search, "/ moves to the search box")
    for query, expected in [("alpha", ["alpha-tool.zip"]),
                            ("testers", ["alpha-tool.zip"]),
                            ("file2998", ["file2998.dat"]),
                            ("file29 .dat", ["file29%02d.dat" % i for i in range(100)]),
                            ("no such thing", [])]:
        search.clear()
        search.send_keys(query)
        if len(expected) < 50:
            ok = wait_for(lambda: file_names() == sorted(expected), "search %r" % query)
            if not ok:
                print("  shown:", file_names())
        else:
            status = lambda: texts("#status")[0]
            wait_for(lambda: status().startswith("%d files found" % len(expected)),
                     "search %r: %r" % (query, status()))

    # Hostile names show as text; nothing of theirs ran.
    search.clear()
    search.send_keys("script")
    wait_for(lambda: "script>.zip" in file_names(), "the hostile archive found")
    folder_rows = texts("#rows .row.folder")
    check(any(os.path.join(root, HOSTILE_DIR) in t for t in folder_rows),
          "hostile folder shown as text: %r" % folder_rows)
    desc = driver.execute_script(
        "var d = document.querySelector('#rows .row.file .desc'); return d && d.textContent;")
    check(desc is not None and desc.startswith("</script><script>window.pwned=1</script>"),
          "hostile description shown as text: %r" % desc)
    search.clear()
    search.send_keys("onerror")
    wait_for(lambda: HOSTILE_FILE in file_names(), "the hostile file name shown as text")
    check(driver.execute_script("return typeof window.pwned") == "undefined", "nothing ran")
    check(len(driver.find_elements(By.CSS_SELECTOR, "#rows img, #rows script")) == 0,
          "no element made from a name")
    try:
        driver.switch_to.alert
        check(False, "an alert opened")
    except NoAlertPresentException:
        pass

    errors = [e for e in driver.get_log("browser") if e["level"] in ("SEVERE", "ERROR")]
    check(errors == [], "console errors: %r" % errors)


if __name__ == "__main__":
    sys.exit(main())
