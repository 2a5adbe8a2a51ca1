"""The example calls of every area (one module an area, see frame.py), gathered into EXAMPLES.

Importing this imports every area's examples, the bridge's among them (which binds the sample
plug-in)."""
import importlib
import os

EXAMPLES = {}
for _name in sorted(f[:-3] for f in os.listdir(os.path.dirname(__file__)) if f.endswith(".py") and f[0] != "_"):
    EXAMPLES.update(importlib.import_module(__name__ + "." + _name).EXAMPLES)
