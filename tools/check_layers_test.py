#!/usr/bin/env python3
"""Cases for tools/check_layers: small source trees written to a scratch folder, each with the lines
the check must print for it."""

import importlib.machinery
import importlib.util
import pathlib
import tempfile
import unittest

_HERE = pathlib.Path(__file__).resolve().parent
_LOADER = importlib.machinery.SourceFileLoader("check_layers", str(_HERE / "check_layers"))
_SPEC = importlib.util.spec_from_loader("check_layers", _LOADER)
check_layers = importlib.util.module_from_spec(_SPEC)
_LOADER.exec_module(check_layers)


def problems_of(files):
    """The check's lines for a tree holding `files` (path under src/ -> text)."""
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        for path, text in files.items():
            target = root / "src" / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text)
        return check_layers.check(root)[0]


def including(*headers):
    return "".join(f'#include "{header}"\n' for header in headers)


class CheckLayers(unittest.TestCase):
    def test_each_rule_names_the_file_the_include_and_the_rule(self):
        cases = [
            ("a tree that follows the map",
             {"core/text.hpp": "", "records/rows.hpp": including("core/text.hpp"),
              "features/deals/deals.hpp": "", "features/deals/row.hpp": "",
              "features/blasts/commands.cpp": including("features/deals/deals.hpp", "records/rows.hpp"),
              "features/registry.cpp": including("features/deals/row.hpp")},
             []),
            ("up",
             {"core/text.hpp": including("shell/app.hpp"), "shell/app.hpp": ""},
             ['src/core/text.hpp:1: #include "shell/app.hpp": up: core may not include shell']),
            ("side by side",
             {"net/http.hpp": including("records/rows.hpp"), "records/rows.hpp": ""},
             ['src/net/http.hpp:1: #include "records/rows.hpp": side-by-side: net may not include records']),
            ("unknown",
             {"core/text.hpp": including("core/gone.hpp")},
             ['src/core/text.hpp:1: #include "core/gone.hpp": unknown: no such file under src/']),
            ("another area past its face",
             {"features/deals/deals.hpp": "", "features/deals/row.hpp": "",
              "features/blasts/commands.cpp": including("features/deals/row.hpp")},
             ['src/features/blasts/commands.cpp:1: #include "features/deals/row.hpp": areas: blasts may '
              "include deals only through its public face features/deals/deals.hpp"]),
            ("two areas in a loop",
             {"features/deals/deals.hpp": including("features/blasts/blasts.hpp"),
              "features/blasts/blasts.hpp": "",
              "features/blasts/commands.cpp": "\n" + including("features/deals/deals.hpp")},
             ["loops: the areas blasts -> deals -> blasts include each other in a loop:",
              '  blasts -> deals: src/features/blasts/commands.cpp:2: #include "features/deals/deals.hpp"',
              '  deals -> blasts: src/features/deals/deals.hpp:1: #include "features/blasts/blasts.hpp"']),
            ("three areas in a loop, an area outside it left out",
             {"features/account/account.hpp": including("features/blasts/blasts.hpp"),
              "features/blasts/blasts.hpp": including("features/deals/deals.hpp"),
              "features/deals/deals.hpp": including("features/account/account.hpp"),
              "features/leads/leads.hpp": including("features/deals/deals.hpp")},
             ["loops: the areas account -> blasts -> deals -> account include each other in a loop:",
              '  account -> blasts: src/features/account/account.hpp:1: #include "features/blasts/blasts.hpp"',
              '  blasts -> deals: src/features/blasts/blasts.hpp:1: #include "features/deals/deals.hpp"',
              '  deals -> account: src/features/deals/deals.hpp:1: #include "features/account/account.hpp"']),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.assertEqual(problems_of(files), expected)


if __name__ == "__main__":
    unittest.main()
