#!/usr/bin/env python3
"""Compares the core's command table (src/commands/dispatcher.cpp, its rows and the argument
names each row reads) with the interface's typed command list (web/src/bridge/commands.ts),
name by name and argument by argument. Prints every difference and exits 1 when there is one.

    scripts/command_contract.py [<dispatcher.cpp> <commands.ts>]

Shell operations ("plugin:<group>|<command>") are the shell's, not the table's: left out.
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def _body(text, open_at):
    """The text between the brace at `open_at` and its partner."""
    depth = 0
    for i in range(open_at, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[open_at + 1:i]
    raise ValueError("unbalanced braces")


def core_commands(text):
    """{command: sorted argument names} from the dispatcher's source."""
    table = re.search(r"kRows\{\{(.*?)\}\};", text, re.S)
    if not table:
        raise ValueError("no kRows table in the dispatcher")
    functions = {}
    for m in re.finditer(r"^(?:void|Apply) (\w+)\(Invocation& call\) \{", text, re.M):
        functions[m.group(1)] = _body(text, m.end() - 1)

    def args_of(name, seen):
        if name in seen or name not in functions:
            return set()
        seen.add(name)
        body = functions[name]
        found = set(re.findall(r"\ba\.\w+\(\"(\w+)\"", body))
        for called in re.findall(r"\b((?:row|read)_\w+)\(", body):
            found |= args_of(called, seen)
        return found

    commands = {}
    for row in re.finditer(r"\{\"(\w+)\", Runs::\w+, (\w+)(?:<\w+>)?(?:, (\w+))?\}", table.group(1)):
        name, row_fn, read_fn = row.groups()
        if row_fn not in functions:
            raise ValueError(f"row {name}: no function {row_fn}")
        args = args_of(row_fn, set())
        if read_fn:
            args |= args_of(read_fn, set())
        commands[name] = sorted(args)
    if not commands:
        raise ValueError("the kRows table has no rows")
    return commands


def _top_level_members(body):
    """(key, value text) of each member of a TypeScript object type's body."""
    members, depth, start = [], 0, 0
    for i, ch in enumerate(body):
        if ch in "{[(<":
            depth += 1
        elif ch in "}])>":
            depth -= 1
        elif ch == ";" and depth == 0:
            members.append(body[start:i])
            start = i + 1
    members.append(body[start:])
    out = []
    for member in members:
        member = re.sub(r"/\*.*?\*/|//[^\n]*", "", member, flags=re.S).strip()
        m = re.match(r"(\"[^\"]+\"|\w+)\??\s*:\s*(.*)$", member, re.S)
        if m:
            out.append((m.group(1).strip('"'), m.group(2).strip()))
    return out


def web_commands(text):
    """{command: sorted argument names} from the interface's Commands interface."""
    m = re.search(r"export interface Commands \{", text)
    if not m:
        raise ValueError("no Commands interface in the typed list")
    commands = {}
    for name, value in _top_level_members(_body(text, m.end() - 1)):
        if name.startswith("plugin:"):
            continue
        entry = dict(_top_level_members(value.strip()[1:-1]))
        args = entry.get("args", "")
        if args == "NoArgs":
            commands[name] = []
        elif args.startswith("{"):
            commands[name] = sorted(key for key, _ in _top_level_members(args[1:-1]))
        else:
            raise ValueError(f"{name}: arguments the contract cannot read: {args}")
    return commands


def differences(core, web):
    problems = []
    for name in sorted(core.keys() - web.keys()):
        problems.append(f"{name}: the core offers it, the interface's typed list lacks it")
    for name in sorted(web.keys() - core.keys()):
        problems.append(f"{name}: in the interface's typed list, the core has no such command")
    for name in sorted(core.keys() & web.keys()):
        if core[name] != web[name]:
            problems.append(f"{name}: the core reads {core[name]}, the interface sends {web[name]}")
    return problems


def main(argv):
    dispatcher = Path(argv[0]) if argv else ROOT / "src/commands/dispatcher.cpp"
    typed = Path(argv[1]) if len(argv) > 1 else ROOT / "web/src/bridge/commands.ts"
    core = core_commands(dispatcher.read_text())
    web = web_commands(typed.read_text())
    problems = differences(core, web)
    for p in problems:
        print(f"command contract: {p}")
    if problems:
        return 1
    print(f"command contract: {len(core)} commands agree, with their arguments")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
