"""How the tests start the programs under test: directly, or, for a build for
another processor, through the emulator that PATHMERE_EMULATOR names (a
command and its options, such as "qemu-aarch64-static"). Waits that an
emulator stretches are scaled by PATHMERE_TIME_SCALE."""
import atexit
import os
import shlex
import shutil
import tempfile

EMULATOR = shlex.split(os.environ.get("PATHMERE_EMULATOR", ""))
TIME_SCALE = float(os.environ.get("PATHMERE_TIME_SCALE") or 1)


def seconds(limit):
    """A time limit in seconds, as long as the emulator needs."""
    return limit * TIME_SCALE


def program(path):
    """What starts the program at `path`, as a path: the program itself, or a
    script of the same name that runs it under the emulator, so that a test
    can start it as a command, from a shell or from PATH alike."""
    path = os.path.abspath(path)
    if not EMULATOR:
        return path
    folder = tempfile.mkdtemp(prefix="pathmere-emulated-")
    atexit.register(shutil.rmtree, folder, True)
    os.chmod(folder, 0o755)  # some tests run it as another user
    script = os.path.join(folder, os.path.basename(path))
    # The emulator opens the program as whoever runs it, and a build folder
    # (a clone in a private temporary folder) may be closed to another user:
    # a copy beside the script is open to every test.
    copy = path
    if os.path.exists(path):  # a suite that never runs it may not name it
        copy = script + ".program"
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
    # By its full path: some tests start it with PATH cut to cron's.
    command = [shutil.which(EMULATOR[0]) or EMULATOR[0], *EMULATOR[1:], copy]
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nexec {shlex.join(command)} "$@"\n')
    os.chmod(script, 0o755)
    return script
