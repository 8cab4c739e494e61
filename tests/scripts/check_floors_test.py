#!/usr/bin/env python3
"""The floor check on small trees: what it refuses, what it lets through."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check_floors.py')

FLOORS = """# lowest first
platform
outside
deviceio
app/core
app/left app/right
outside/Dialog
"""


class FloorCheckTest(unittest.TestCase):
    def run_check(self, files, floors=FLOORS):
        """Writes the tree and runs the check; returns (exit code, fault lines)."""
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'w') as f:
                    f.write(text)
            floors_path = os.path.join(root, 'floors.txt')
            with open(floors_path, 'w') as f:
                f.write(floors)
            done = subprocess.run([sys.executable, SCRIPT, '--root', root, '--floors', floors_path],
                                  capture_output=True, text=True)
            faults = [line for line in done.stdout.splitlines() if ': ' in line and 'fault(s)' not in line]
            return done.returncode, faults

    def test_only_includes_that_run_up_fail(self):
        code, faults = self.run_check({
            'platform/clock.h': '#pragma once\n',
            'deviceio/Io.h': '#include "platform/clock.h"\n',
            'deviceio/Io.cpp': '#include <vector>\n#include "deviceio/Io.h"\n#include "Io.h"\n',
            'app/left/Left.h': '#include "app/right/Right.h"\n#include "app/core/Core.h"\n',
            'app/right/Right.h': '#include "app/left/Left.h"\n',
            'app/core/Core.h': '\n#include "deviceio/Io.h"\n  #  include "app/left/Left.h"\n',
            'platform/clock.cpp': '#include "platform/clock.h"\n#include "../deviceio/Io.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(faults, [
            'app/core/Core.h:3: includes app/left/Left.h: app/left/ stands above app/core/',
            'platform/clock.cpp:2: includes deviceio/Io.h: deviceio/ stands above platform/',
        ])

    def test_a_named_sub_folder_keeps_its_own_floor(self):
        # outside/ sits low, outside/Dialog above the whole app; outside/Log
        # is still outside/.
        code, faults = self.run_check({
            'app/core/Core.h': '#pragma once\n',
            'outside/Dialog/Dialog.cpp': '#include "app/core/Core.h"\n',
            'outside/Log/Log.cpp': '#include "app/core/Core.h"\n',
            'deviceio/Io.cpp': '#include "outside/Log/Log.h"\n#include "outside/Dialog/Dialog.h"\n',
            'outside/Log/Log.h': '',
            'outside/Dialog/Dialog.h': '',
        })
        self.assertEqual(code, 1)
        self.assertEqual(faults, [
            'deviceio/Io.cpp:2: includes outside/Dialog/Dialog.h: outside/Dialog/ stands above deviceio/',
            'outside/Log/Log.cpp:1: includes app/core/Core.h: app/core/ stands above outside/',
        ])

    def test_tests_benchmarks_and_fuzz_targets_are_free_but_not_used(self):
        code, faults = self.run_check({
            'app/right/Right.h': '',
            'platform/clock.h': '#include "tests/support/Fake.h"\n',
            'tests/support/Fake.h': '#include "app/right/Right.h"\n',
            'bench/b.cpp': '#include "app/right/Right.h"\n',
            'fuzz/f.cpp': '#include "app/right/Right.h"\n#include "tests/support/Fake.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(len(faults), 1)
        self.assertTrue(faults[0].startswith('platform/clock.h:1: includes tests/support/Fake.h'), faults[0])

    def test_unplaced_code_fails_and_build_trees_and_other_headers_are_skipped(self):
        code, faults = self.run_check({
            'newfolder/New.cpp': '#include "platform/clock.h"\n',
            'platform/clock.h': '#include "generated/version.h"\n#include "lua.hpp"\n',
            'build/CMakeCache.txt': '',
            'build/gen/Up.cpp': '#include "app/right/Right.h"\n',
            'scripts/tool.py': '',
        })
        self.assertEqual(code, 1)
        self.assertEqual(faults, ['newfolder/: holds code but scripts/floors.txt gives it no floor'])

    def test_a_clean_tree_passes_and_absent_floors_are_skipped(self):
        code, faults = self.run_check({'deviceio/Io.h': '#include "platform/clock.h"\n',
                                       'platform/clock.h': ''})
        self.assertEqual((code, faults), (0, []))

    def test_a_folder_named_twice_is_refused(self):
        code, _ = self.run_check({'platform/clock.h': ''}, floors='platform\ndeviceio platform\n')
        self.assertNotEqual(code, 0)


if __name__ == '__main__':
    unittest.main()
