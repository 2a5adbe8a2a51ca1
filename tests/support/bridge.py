"""Where the build left the bridge's own programs: the 32-bit host, the sample plug-ins and the test
program of the layer. They sit beside the module's build (build/<wheel tag>/bridge, or the bridge
folder of the build that PYTHONPATH points at); the Windows build's plug-ins are DLLs."""
import glob
import os
import sys

from support.platforms import WINDOWS

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PLUGIN_SUFFIX = ".dll" if WINDOWS else ".so"
PROGRAM_SUFFIX = ".exe" if WINDOWS else ""


def bridge_dir():
    env = os.environ.get("TALVEX_BRIDGE_DIR")
    if env:
        return env
    import talvex
    here = os.path.join(os.path.dirname(os.path.abspath(talvex.__file__)), "bridge")
    if os.path.isfile(os.path.join(here, "quillard.exe")):
        return here
    tag = "cp%d%d-" % sys.version_info[:2]
    found = [d for d in glob.glob(os.path.join(ROOT, "build", "*", "bridge"))
             if os.path.isfile(os.path.join(d, "quillard.exe"))
             and os.path.isfile(os.path.join(d, "sample_plugin" + PLUGIN_SUFFIX))]
    mine = [d for d in found if os.path.basename(os.path.dirname(d)).startswith(tag)] or found
    if not mine:
        raise RuntimeError("the bridge's programs are not built; run ./run test")
    return max(mine, key=lambda d: os.path.getmtime(os.path.join(d, "quillard.exe")))


def artefact(name):
    return os.path.join(bridge_dir(), name)


def plugin_path(name="sample_plugin"):
    """The built plug-in `name`: the one place that knows a plug-in's file name."""
    return artefact(name + PLUGIN_SUFFIX)


def program_path(name):
    """The built test program `name` (bridge_test): an .exe on Windows."""
    return artefact(name + PROGRAM_SUFFIX)
