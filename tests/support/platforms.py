"""The platform the tests run on, and the markers of tests that belong to one platform: such a test
carries `linux_only(reason)` or `windows_only(reason)` and is skipped elsewhere with its reason."""
import sys

import pytest

PLATFORM = "Windows" if sys.platform == "win32" else "Linux"
WINDOWS = PLATFORM == "Windows"
ONLY = {"linux_only": "Linux", "windows_only": "Windows"}

linux_only = pytest.mark.linux_only
windows_only = pytest.mark.windows_only


def runs_here(mark):
    """Whether a test with this platform mark (or None) runs on this platform."""
    return mark is None or ONLY[mark.name] == PLATFORM
