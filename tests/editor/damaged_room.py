"""The stage window, opened by the editor harness, with a damaged room 0 in the shared stage
folder (the search's fifth step, which has no version check): a cut sprite leaves the room shown
without it; cut stage plates leave the rooms "not installed". Either way the harness exits 0.

    damaged_room.py <editor_harness> <built stage folder> <work folder>
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys

harness, built, work = sys.argv[1], pathlib.Path(sys.argv[2]) / "room0", pathlib.Path(sys.argv[3])
failures = []
for name, pattern, keep, installed in (("sprite", "source_stage_off_*.png", 100, True),
                                       ("plates", "stage_*.jpg", 300, False)):
    case = work / name
    shutil.rmtree(case, ignore_errors=True)
    room = case / "data" / "Ostrel Audio" / "Lumerand" / "Stage" / "room0"
    shutil.copytree(built, room)
    for f in room.glob(pattern):
        f.write_bytes(f.read_bytes()[:keep])
    env = dict(os.environ, XDG_DATA_HOME=str(case / "data"), XDG_CONFIG_HOME=str(case / "config"),
               OSTREL_NO_UPDATE_CHECK="1", LUMERAND_STAGE_LOG=str(case / "stage.log"))
    env.pop("LUMERAND_STAGE_ASSETS", None)
    command = [harness, "--out", str(case / "out"), "--room", "0"] + (["--check"] if installed else [])
    run = subprocess.run(command, env=env, capture_output=True, text=True, timeout=240)
    print(f"{name}: exit {run.returncode}\n{run.stdout}{run.stderr}")
    if run.returncode != 0:
        failures.append(f"{name}: the harness exited with {run.returncode}")
        continue
    model = json.loads((case / "out" / "editor-1440.json").read_text())
    if model["roomInstalled"] != installed:
        failures.append(f"{name}: roomInstalled is {model['roomInstalled']}")
    if f"{room} (the shared folder)" not in (case / "stage.log").read_text():
        failures.append(f"{name}: room 0 did not come from the shared folder")
for f in failures:
    print("problem:", f)
sys.exit(1 if failures else 0)
