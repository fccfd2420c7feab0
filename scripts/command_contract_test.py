#!/usr/bin/env python3
"""The command contract's verdict: it names every command or argument that one side has and
the other lacks, on small stand-ins and on the real table and typed list with one name taken
out of either side."""
import importlib.util
import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("command_contract", os.path.join(HERE, "command_contract.py"))
contract = importlib.util.module_from_spec(spec)
spec.loader.exec_module(contract)

CORE = """
void row_send_key(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(vk, a.u16("vk"));
  QV_ARG(scan_code, a.u32("scanCode"));
  answer(call, send_key(vk, scan_code));
}

Apply read_update_macros(Invocation& call) {
  return read_push<records::MacroMap>(call, [](Args& a) { return a.macros("macros"); }, update_macros);
}

void row_update_macros(Invocation& call) {
  if (Apply apply = read_update_macros(call)) apply();
}

template <auto Command>
void row_script_by_id(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(script_id, a.text("scriptId"));
  answer(call, Command(script_id));
}

void row_stop_all(Invocation& call) { answer(call, stop_all()); }

constexpr std::array<Row, 4> kRows{{
    {"send_key", Runs::Main, row_send_key},
    {"update_macros", Runs::Ordered, row_update_macros, read_update_macros},
    {"get_script_logs", Runs::Task, row_script_by_id<get_script_logs>},
    {"stop_all", Runs::Task, row_stop_all},
}};
"""

WEB = """
export interface Commands {
  send_key: { args: { vk: number; scanCode: number }; result: null };
  /** A push. */
  update_macros: { args: { macros: Record<string, Macro> }; result: null };
  get_script_logs: {
    args: { scriptId: string };
    result: ScriptLogEntry[];
  };
  stop_all: { args: NoArgs; result: null };
  "plugin:window|close": { args: WindowArgs; result: null };
}
"""


def verdict(core_text, web_text):
    return contract.differences(contract.core_commands(core_text), contract.web_commands(web_text))


class StandIns(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("both sides agree", CORE, WEB, []),
            ("a row the typed list lacks", CORE, WEB.replace("  stop_all: { args: NoArgs; result: null };\n", ""),
             ["stop_all: the core offers it"]),
            ("a typed command the core lacks",
             CORE.replace('    {"stop_all", Runs::Task, row_stop_all},\n', ""), WEB,
             ["stop_all: in the interface's typed list, the core has no such command"]),
            ("an argument renamed on the interface's side", CORE, WEB.replace("scanCode", "scan_code"),
             ["send_key: the core reads ['scanCode', 'vk'], the interface sends ['scan_code', 'vk']"]),
            ("an argument the core stopped reading",
             CORE.replace('return a.macros("macros");', "return std::nullopt;"), WEB,
             ["update_macros: the core reads [], the interface sends ['macros']"]),
        ]
        for label, core_text, web_text, expected in cases:
            with self.subTest(label):
                got = verdict(core_text, web_text)
                self.assertEqual(len(got), len(expected), got)
                for want, line in zip(expected, got):
                    self.assertTrue(line.startswith(want), f"{line!r} does not start with {want!r}")

    def test_a_row_without_its_function_is_an_error(self):
        with self.assertRaises(ValueError):
            contract.core_commands(CORE.replace("void row_stop_all(", "void row_stop_everything("))


class RealSides(unittest.TestCase):
    """The project's own files: agree as they are, and disagree with any one name removed."""

    @classmethod
    def setUpClass(cls):
        root = os.path.dirname(HERE)
        with open(os.path.join(root, "src/commands/dispatcher.cpp")) as f:
            cls.core = f.read()
        with open(os.path.join(root, "web/src/bridge/commands.ts")) as f:
            cls.web = f.read()

    def test_they_agree(self):
        self.assertEqual(verdict(self.core, self.web), [])

    def test_a_name_removed_on_either_side_fails(self):
        for name in contract.core_commands(self.core):
            with self.subTest(side="core", name=name):
                row = re.compile(r'\s*\{"' + name + r'", Runs::[^\n]*\},')
                self.assertIsNotNone(row.search(self.core))
                got = verdict(row.sub("", self.core, count=1), self.web)
                self.assertEqual(got, [f"{name}: in the interface's typed list, the core has no such command"])
            with self.subTest(side="interface", name=name):
                typed = re.compile(r"\n  " + name + r": \{.*?\n?[^\n]*result: [^\n]*\n(  \};\n)?", re.S)
                removed = typed.sub("\n", self.web, count=1)
                self.assertNotEqual(removed, self.web)
                self.assertEqual(verdict(self.core, removed),
                                 [f"{name}: the core offers it, the interface's typed list lacks it"])


if __name__ == "__main__":
    unittest.main()
