#!/usr/bin/env python3
"""The function-length checker's scan on small sources: which bodies it finds and how long it
takes each to be, past the braces that strings, characters, comments and directives hold."""
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import function_lengths_test as checker  # noqa: E402

CASES = [
    ("a free function", "int f(int x)\n{\n    return x;\n}\n", [("f", 3)]),
    ("braces in a string, a character, comments and a raw string",
     'void f()\n{\n    g("}}");\n    h(\'}\');\n    // }\n    /* }\n } */\n    k(R"x(})x");\n}\n', [("f", 8)]),
    ("a directive with a brace", "#define OPEN {\nvoid f() {}\n", [("f", 1)]),
    ("inside a namespace and a class, a lambda counts to its function",
     "namespace a {\nclass K : public B\n{\npublic:\n    void g() const\n    {\n        auto l = [] {\n"
     "            return 1;\n        };\n    }\n};\n} // namespace a\n", [("g", 5)]),
    ("a qualified name and an initializer list",
     "K::K(int x)\n    : m_x{x}\n    , m_y(f(x))\n{\n    run();\n}\n", [("K::K", 3)]),
    ("a trailing return type", "auto f() -> std::vector<int>\n{\n    return {1};\n}\n", [("f", 3)]),
    ("an initializer at namespace level is no function",
     "const int table[] = {\n    1,\n    2,\n};\nvoid f()\n{\n}\n", [("f", 2)]),
    ("a digit separator is no character", "int f()\n{\n    return 1'000;\n}\n", [("f", 3)]),
]


class Scan(unittest.TestCase):
    def test_cases(self):
        for name, source, expected in CASES:
            with self.subTest(name):
                found = [(n, lines) for n, _, lines in checker.functions(source)]
                self.assertEqual(sorted(found), sorted(expected))


if __name__ == "__main__":
    unittest.main()
