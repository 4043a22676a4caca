"""Fixtures of the fault tests: those of the API tests, plus a summary of measured figures."""
from faultlib import FIGURES, api

make_server = api.make_server
server = api.server


def pytest_terminal_summary(terminalreporter):
    if not FIGURES:
        return
    terminalreporter.section("measured figures")
    for name, value in FIGURES:
        terminalreporter.write_line(f"{name}: {value}")
