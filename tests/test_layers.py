"""scripts/check_layers holds the house's two rules on a copy of the tree:
no include runs to a higher or sibling layer, and only os/ implementation
files include a system header or ask which platform they are built for. A
fault planted in the copy must make it fail, naming the file."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import SOURCE_DIR

CHECK = os.path.join(SOURCE_DIR, "scripts", "check_layers")


def production_tree(root):
    """A copy of the tracked sources (the folders the check reads)."""
    listed = subprocess.run(["git", "-C", SOURCE_DIR, "ls-files", "*.h", "*.cc"],
                            capture_output=True, text=True, check=True).stdout.split()
    for name in listed:
        target = os.path.join(root, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(SOURCE_DIR, name), target)


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="hostcfg-layers.")
        self.addCleanup(shutil.rmtree, self.root)
        production_tree(self.root)

    def check(self):
        return subprocess.run(["bash", CHECK, self.root], capture_output=True, text=True)

    def plant(self, path, line):
        with open(os.path.join(self.root, path), "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def test_the_tree_as_it_is_passes(self):
        run = self.check()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")

    def test_planted_faults_fail(self):
        cases = [
            # An upward include, across the whole house and inside os/.
            ("text/utf.cc", '#include "job/outcome.h"', "layer violation: text/utf.cc"),
            ("os/system/ip_address.cc", '#include "os/files/safe_file.h"',
             "layer violation: os/system/ip_address.cc"),
            ("job/deployment.cc", '#include "squid/proxy_check.h"',
             "layer violation: job/deployment.cc"),
            ("squid/proxy_check.cc", '#include "proxy/staged_sink.h"',
             "layer violation: squid/proxy_check.cc"),
            # A sibling: the two generators know nothing of each other.
            ("filter/filter_generator.cc", '#include "proxy/proxy_generator.h"',
             "layer violation: filter/filter_generator.cc"),
            # A test helper in production code.
            ("proxy/peer_records.cc", '#include "testing/scratch_dir.h"',
             "(not a layer)"),
            # The platform outside the seam, in a header of the seam too.
            ("names/punycode.cc", "#include <windows.h>", "platform seam: names/punycode.cc"),
            ("text/utf.cc", "#include <sys/stat.h>", "platform seam: text/utf.cc"),
            ("os/files/safe_file.h", "#include <unistd.h>",
             "platform seam: os/files/safe_file.h"),
            ("proxy/binding_syntax.cc", "#ifdef _WIN32\n#endif",
             "platform seam: proxy/binding_syntax.cc"),
        ]
        for path, line, expected in cases:
            with self.subTest(path=path, line=line):
                original = open(os.path.join(self.root, path), encoding="utf-8").read()
                self.plant(path, line)
                run = self.check()
                with open(os.path.join(self.root, path), "w", encoding="utf-8") as f:
                    f.write(original)
                self.assertEqual(run.returncode, 1)
                self.assertIn(expected, run.stderr)

    def test_a_folder_it_does_not_rank_fails(self):
        os.makedirs(os.path.join(self.root, "misc"))
        with open(os.path.join(self.root, "misc", "helper.cc"), "w") as f:
            f.write("int x;\n")
        run = self.check()
        self.assertEqual(run.returncode, 1)
        self.assertIn("unknown layer: misc/helper.cc", run.stderr)


if __name__ == "__main__":
    unittest.main()
