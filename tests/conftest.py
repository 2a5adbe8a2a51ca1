import numpy as np
import pytest

from support.platforms import ONLY, PLATFORM


@pytest.fixture
def rng():
    return np.random.default_rng(20261215)


def pytest_configure(config):
    for name, platform in ONLY.items():
        config.addinivalue_line("markers", f"{name}(reason): belongs to {platform}; skipped elsewhere, with the reason")


def pytest_collection_modifyitems(config, items):
    for item in items:
        for name, platform in ONLY.items():
            mark = item.get_closest_marker(name)
            if mark is None:
                continue
            if not mark.args:
                raise pytest.UsageError(f"{item.nodeid}: {name} needs the reason as its argument")
            if platform != PLATFORM:
                item.add_marker(pytest.mark.skip(reason=f"{platform} only: {mark.args[0]}"))
