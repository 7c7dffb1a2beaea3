"""The stage window, opened by the editor harness with Greek and Hebrew track names, with a
hostile font in the user's fonts folder. Each case gets a private HOME, its own fontconfig cache
and a fontconfig rule that ranks the hostile family first for sans-serif (tests/support/hostile_font.py):

  garbage  a face whose map claims Latin, Greek, Cyrillic, Hebrew and Arabic and whose glyph
           table is garbage
  swapped  a good face that fontconfig indexed, then replaced by a named pipe (the cache still
           valid)
  pipe     a named pipe called x.ttf beside two folder links back to the fonts folder (nothing
           indexed: fontconfig's own scan meets them)

The harness must paint its first frame, take its screenshot and exit 0 within its bounds.

    hostile_fonts.py <editor_harness> <built stage folder> <work folder>
"""
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from hostile_font import make_font, write_prefer  # noqa: E402


def prepare(case, home):
    fonts = home / ".fonts"
    fonts.mkdir(parents=True)
    write_prefer(home / "config" / "fontconfig" / "fonts.conf")
    env = dict(os.environ, HOME=str(home), XDG_CACHE_HOME=str(home / "cache"), XDG_CONFIG_HOME=str(home / "config"),
               XDG_DATA_HOME=str(home / "data"), OSTREL_NO_UPDATE_CHECK="1")
    if case == "garbage":
        make_font(fonts / "hostile.ttf", garbage=True)
    elif case == "swapped":
        face = fonts / "hostile.ttf"
        make_font(face, garbage=False)
        subprocess.run(["fc-cache", str(fonts)], env=env, check=True, timeout=120)
        stamp = fonts.stat()
        face.unlink()
        os.mkfifo(face)
        # The folder's time is what fontconfig checks its cache against: put it back.
        os.utime(fonts, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
    else:
        os.mkfifo(fonts / "x.ttf")
        (fonts / "a").symlink_to("../.fonts")
        (fonts / "b").symlink_to("../.fonts")
    return env


harness, built, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
tracks = "Χορωδία:-0.35:0.25:ff4f6a;שלום עולם:0.1:0.55:49c6ff;Drums:0.0:0.85:ffc23d"
failures = []
for case in ("garbage", "swapped", "pipe"):
    home = work / case
    shutil.rmtree(home, ignore_errors=True)
    env = prepare(case, home)
    env["LUMERAND_STAGE_ASSETS"] = built
    command = [harness, "--out", str(home / "out"), "--room", "2", "--tracks", tracks]
    try:
        run = subprocess.run(command, env=env, capture_output=True, text=True, timeout=240)
    except subprocess.TimeoutExpired:
        failures.append(f"{case}: the harness did not end within 240 s")
        continue
    print(f"{case}: exit {run.returncode}\n{run.stdout}{run.stderr}")
    if run.returncode != 0:
        failures.append(f"{case}: the harness exited with {run.returncode}")
    elif "first painted frame: NONE" in run.stdout or "first painted frame:" not in run.stdout:
        failures.append(f"{case}: no first painted frame")
    elif not (home / "out" / "editor-1440.png").is_file():
        failures.append(f"{case}: no screenshot")
for f in failures:
    print("problem:", f)
sys.exit(1 if failures else 0)
