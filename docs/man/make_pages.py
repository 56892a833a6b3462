#!/usr/bin/env python3
"""Makes the manual pages and the bash completion from the programs themselves.

Each page is made at build time from the text the built program prints, so
that it says what the program does and cannot drift from it:

  make_pages.py help PROGRAM NAME SUMMARY OUT       a page from PROGRAM --help
  make_pages.py cli PROGRAM SUMMARY OUT             kestrane-cli: its help and
                                                    every command's own help
  make_pages.py server PROGRAM SUMMARY OUT          OrvexSupply: from the tables
                                                    it lists with --interface
  make_pages.py completion PROGRAM OUT              bash completion of kestrane-cli
  make_pages.py gzip IN OUT                         IN compressed as below

OUT ending in .gz is written gzip-compressed at the highest level, without a
name or a time stamp in the header, so that the build is reproducible.
The programs run without a display and without any network: --help,
--version and --interface only print.
"""

import datetime
import gzip
import os
import re
import subprocess
import sys

# Where a help text starts a section, e.g. "Options:" or "Exit codes:".
HEADING = re.compile(r"^([A-Z][A-Za-z ]{0,40}):$")
# An item: two spaces, its term, two or more spaces, its description.
ITEM = re.compile(r"^ {2}(\S(?:.*?\S)?) {2,}(\S.*)$")
# A term alone on its line (too long for the column), its description below.
TERM_ALONE = re.compile(r"^ {2}(-\S.*)$")
SECTION_NAMES = {
    "options": "OPTIONS",
    "commands": "COMMANDS",
    "exit codes": "EXIT STATUS",
    "environment": "ENVIRONMENT",
}


def run(program, *arguments):
    env = dict(os.environ)
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["QT_LOGGING_RULES"] = "qt.qpa.*=false"
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "TANGO_HOST"):
        env.pop(name, None)
    # A sanitizer build's programs make the pages too; their leaks are the
    # test suite's business, not the pages'.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
    answer = subprocess.run([program, *arguments], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=60, check=False)
    if answer.returncode != 0:
        sys.exit("%s %s failed (exit %d): %s" % (program, " ".join(arguments), answer.returncode,
                                                 answer.stderr.decode(errors="replace")))
    return answer.stdout.decode("utf-8")


def escape(text):
    """Text for roff: backslashes and hyphens escaped, no control character at a line's start."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join(("\\&" + line) if line[:1] in (".", "'") else line for line in text.split("\n"))


def term_roff(term):
    """An option's term: the option names bold, their arguments italic."""
    parts = []
    for alternative in term.split(", "):
        words = []
        for word in alternative.split(" "):
            if word.startswith("-"):
                name, eq, value = word.partition("=")
                words.append("\\fB%s\\fR" % escape(name) + ("=\\fI%s\\fR" % escape(value) if eq else ""))
            elif word:
                words.append("\\fI%s\\fR" % escape(word))
        parts.append(" ".join(words))
    return ", ".join(parts)


class Help:
    """A help text as its usage line, its description and its sections of items and paragraphs."""

    def __init__(self, text):
        self.usage = ""
        self.description = []  # paragraphs
        self.sections = []  # (heading, [("item", term, text) | ("para", text)])
        lines = text.rstrip("\n").split("\n")
        current = None  # the section's entries, None in the description
        paragraph = []

        def flush():
            if paragraph:
                joined = " ".join(line.strip() for line in paragraph)
                (self.description if current is None else current).append(
                    joined if current is None else ("para", joined))
                paragraph.clear()

        for line in lines:
            if not self.usage and line.startswith("Usage: "):
                self.usage = line[len("Usage: "):].strip()
                continue
            if not line.strip():
                flush()
                continue
            heading = HEADING.match(line)
            if heading:
                flush()
                current = []
                self.sections.append((heading.group(1), current))
                continue
            item = ITEM.match(line)
            alone = TERM_ALONE.match(line)
            if current is not None and (item or alone):
                flush()
                if item:
                    current.append(["item", item.group(1), item.group(2)])
                else:
                    current.append(["item", alone.group(1), ""])
                continue
            if current is not None and current and current[-1][0] == "item" and line.startswith("   ") \
                    and not paragraph:
                entry = current[-1]
                entry[2] = (entry[2] + " " + line.strip()).strip()
                continue
            paragraph.append(line)
        flush()

    def section(self, heading):
        for name, entries in self.sections:
            if name == heading:
                return entries
        return []


def render_entries(entries, out):
    for entry in entries:
        if entry[0] == "item":
            term = entry[1]
            out.append(".TP")
            out.append(term_roff(term) if term.startswith("-") else "\\fB%s\\fR" % escape(term))
            out.append(escape(entry[2]))
        else:
            out.append(".PP")
            out.append(escape(entry[1]))


def page_header(name, summary, out):
    version = run_version.get(name, os.environ.get("KESTRANE_VERSION", ""))
    date = datetime.datetime.fromtimestamp(int(os.environ.get("SOURCE_DATE_EPOCH", "0")) or
                                           datetime.datetime.now().timestamp(), datetime.timezone.utc)
    out.append('.\\" Made by docs/man/make_pages.py from the program\'s own text; edit the program, not this.')
    out.append('.TH %s 1 "%s" "%s" "User Commands"' % (escape(name.upper()), date.strftime("%Y-%m-%d"),
                                                       escape(version)))
    out.append(".SH NAME")
    out.append("%s \\- %s" % (escape(name), escape(summary)))


def synopsis(usage, out):
    out.append(".SH SYNOPSIS")
    words = usage.split(" ")
    out.append("\\fB%s\\fR %s" % (escape(words[0]), " ".join(
        "\\fB%s\\fR" % escape(w) if w.startswith("-") else escape(w) if w.startswith("[") else "\\fI%s\\fR" % escape(w)
        for w in words[1:])))


def render_sections(help_text, out, skip=()):
    for heading, entries in help_text.sections:
        if heading in skip:
            continue
        name = SECTION_NAMES.get(heading.lower())
        if name:
            out.append(".SH %s" % name)
        else:
            out.append(".SS %s" % escape(heading))
        render_entries(entries, out)


run_version = {}


def version_of(program, name):
    text = run(program, "--version").strip()
    run_version[name] = text.split(" ")[-1] if text.startswith(name + " ") else text


def page_from_help(program, name, summary):
    version_of(program, name)
    help_text = Help(run(program, "--help"))
    out = []
    page_header(name, summary, out)
    synopsis(help_text.usage, out)
    out.append(".SH DESCRIPTION")
    for paragraph in help_text.description:
        out.append(".PP")
        out.append(escape(paragraph))
    render_sections(help_text, out)
    return out


def cli_commands(program):
    """The commands of kestrane-cli's help: (words of the command, term, description)."""
    top = Help(run(program, "--help"))
    commands = []
    for entry in top.section("Commands"):
        if entry[0] != "item":
            continue
        words = []
        for word in entry[1].split(" "):
            if not re.match(r"^[a-z][a-z-]*$", word):
                break
            words.append(word)
        commands.append((words, entry[1], entry[2]))
    return top, commands


def page_of_cli(program, summary):
    name = "kestrane-cli"
    version_of(program, name)
    top, commands = cli_commands(program)
    out = []
    page_header(name, summary, out)
    synopsis(top.usage, out)
    out.append(".SH DESCRIPTION")
    for paragraph in top.description:
        out.append(".PP")
        out.append(escape(paragraph))
    out.append(".SH COMMANDS")
    common = []
    for words, term, description in commands:
        own = Help(run(program, *words, "--help"))
        out.append(".TP")
        out.append("\\fB%s\\fR" % escape(term))
        out.append(escape(description))
        options = own.section("Options")
        if options:
            out.append(".RS")
            render_entries(options, out)
            out.append(".RE")
        common = common or own.section("Options of every command")
    out.append(".SH OPTIONS")
    out.append("Every command takes these options:")
    render_entries(common, out)
    # The rest of the top help: the paragraph after the commands, exit codes, environment.
    for heading, entries in top.sections:
        if heading == "Commands":
            paragraphs = [e for e in entries if e[0] == "para"]
            if paragraphs:
                out.append(".SS Addresses and output")
                render_entries(paragraphs, out)
            continue
        name = SECTION_NAMES.get(heading.lower())
        out.append(".SH %s" % name if name else ".SS %s" % escape(heading))
        render_entries(entries, out)
    out.append(".SH SEE ALSO")
    out.append("\\fBkestrane\\fR(1), \\fBkestrane\\-sim\\fR(1)")
    return out


def page_of_server(program, summary):
    name = "OrvexSupply"
    rows = [line.split("\t") for line in run(program, "--interface").splitlines() if line]
    out = []
    page_header(name, summary, out)
    out.append(".SH SYNOPSIS")
    out.append("\\fBOrvexSupply\\fR \\fIinstance\\fR [\\fB\\-v\\fR[\\fIlevel\\fR]] "
               "[\\fB\\-file=\\fR\\fIfile\\fR | \\fB\\-nodb\\fR [\\fB\\-dlist\\fR \\fIdevices\\fR]]")
    out.append("")
    out.append("\\fBOrvexSupply \\-\\-interface\\fR")
    out.append(".SH DESCRIPTION")
    out.append("A Tango device server: each of its devices of the class OrvexSupply is one Orvex DC current "
               "supply, polled on a link thread of its own. The arguments are those of every Tango device server: "
               "the instance name, the trace level, and a device file or the device list when run without the "
               "Tango database.")
    out.append(".PP")
    out.append("With \\fB\\-\\-interface\\fR alone it prints the device class's properties, attributes and commands, "
               "one tab-separated line each, and exits; this page is made from that list.")
    out.append(".SH DEVICE PROPERTIES")
    for row in rows:
        if row[0] == "property":
            _, prop, fallback, description = row
            out.append(".TP")
            out.append("\\fB%s\\fR" % escape(prop) + (" (default \\fI%s\\fR)" % escape(fallback) if fallback else ""))
            out.append(escape(description))
    out.append(".SH ATTRIBUTES")
    for row in rows:
        if row[0] == "attribute":
            _, attr, kind, access, unit, description = row
            facts = [kind, access] + ([unit] if unit else [])
            out.append(".TP")
            out.append("\\fB%s\\fR (%s)" % (escape(attr), escape(", ".join(facts))))
            out.append(escape(description))
    out.append(".SH COMMANDS")
    for row in rows:
        if row[0] == "command":
            _, command, argument, result, level, description = row
            out.append(".TP")
            out.append("\\fB%s\\fR (%s)" % (escape(command), escape("argument %s, result %s, %s" % (
                argument, result, level))))
            out.append(escape(description))
    out.append(".SH SEE ALSO")
    out.append("\\fBkestrane\\-cli\\fR(1), \\fBkestrane\\-sim\\fR(1)")
    return out


def option_names(entries):
    """The option names of a help's items, and for each the argument it takes (None: none)."""
    names = {}
    for entry in entries:
        if entry[0] != "item" or not entry[1].startswith("-"):
            continue
        alternatives = [alternative.split(" ") for alternative in entry[1].split(", ")]
        # "-a, --address <ADDRESS>": the argument is every alternative's.
        argument = next((words[1].strip("<>") for words in alternatives if len(words) > 1), None)
        for words in alternatives:
            names[words[0]] = (argument, entry[2])
    return names


def choices(description):
    """The values an option's description lists as "a, b or c", if it lists them."""
    plain = re.sub(r"\([^()]*\)", "", description)
    plain = re.sub(r"\s+([,.;])", r"\1", re.sub(r"\s+", " ", plain))
    found = re.search(r"(?:^|: )([a-z][a-z-]*(?:, [a-z][a-z-]*)* or [a-z][a-z-]*)\s*[.;,]?\s*$", plain.strip())
    if not found:
        found = re.search(r"(?:^|: )([a-z][a-z-]*(?:, [a-z][a-z-]*)* or [a-z][a-z-]*)[.;]", plain)
    if not found:
        return []
    return re.split(r", | or ", found.group(1))


def completion_of_cli(program):
    _, commands = cli_commands(program)
    common = {}
    per_command = {}
    files_after = []
    for words, term, _ in commands:
        own = Help(run(program, *words, "--help"))
        common.update(option_names(own.section("Options of every command")))
        per_command[" ".join(words)] = option_names(own.section("Options"))
        if any(re.search(r"FILE", w) for w in term.split(" ")[len(words):]):
            files_after.append(" ".join(words))
    with_argument = {}
    for options in [common] + list(per_command.values()):
        for name, (argument, description) in options.items():
            if argument:
                with_argument[name] = (argument, choices(description))
    firsts = []
    subs = {}
    for words, _, _ in commands:
        if words[0] not in firsts:
            firsts.append(words[0])
        if len(words) > 1:
            subs.setdefault(words[0], []).append(words[1])

    def words_of(values):
        return " ".join(sorted(values))

    out = ["# bash completion of kestrane-cli. Made by docs/man/make_pages.py from the",
           "# program's own --help; edit the program, not this.",
           "",
           "_kestrane_cli()",
           "{",
           "    local cur=${COMP_WORDS[COMP_CWORD]}",
           "    local prev=",
           "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}",
           "    COMPREPLY=()",
           "    case $prev in"]
    for name, (argument, values) in sorted(with_argument.items()):
        out.append("    %s)" % name)
        if values:
            out.append("        mapfile -t COMPREPLY < <(compgen -W '%s' -- \"$cur\")" % " ".join(values))
        elif "FILE" in argument.upper():
            out.append("        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")")
        out.append("        return 0")
        out.append("        ;;")
    out += ["    esac",
            "    # The command so far: its words before the one completed, options and",
            "    # their arguments left out.",
            "    local command= i word"
            ]
    out.append("    for ((i = 1; i < COMP_CWORD; i++)); do")
    out.append("        word=${COMP_WORDS[i]}")
    out.append("        case $word in")
    takes = "|".join(sorted(with_argument))
    if takes:
        out.append("        %s)" % takes)
        out.append("            ((i++))")
        out.append("            ;;")
    out.append("        -*) ;;")
    # A command's first word, then its second where it has them; the rest
    # are its arguments.
    out.append("        *)")
    out.append("            case $command in")
    out.append("            '') command=$word ;;")
    for first in subs:
        out.append("            %s) command=\"$command $word\" ;;" % first)
    out.append("            esac")
    out.append("            ;;")
    out.append("        esac")
    out.append("    done")
    out.append("    local options='%s'" % words_of(common))
    out.append("    case $command in")
    for key, options in per_command.items():
        if options:
            out.append("    '%s') options=\"$options %s\" ;;" % (key, words_of(options)))
    out.append("    esac")
    out.append("    if [[ $cur == -* ]]; then")
    out.append("        mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")")
    out.append("        return 0")
    out.append("    fi")
    out.append("    case $command in")
    out.append("    '') mapfile -t COMPREPLY < <(compgen -W '%s' -- \"$cur\") ;;" % " ".join(firsts))
    for first, second in subs.items():
        out.append("    %s) mapfile -t COMPREPLY < <(compgen -W '%s' -- \"$cur\") ;;" % (first, " ".join(second)))
    for key in files_after:
        out.append("    '%s') mapfile -t COMPREPLY < <(compgen -f -- \"$cur\") ;;" % key)
    out.append("    esac")
    out.append("    return 0")
    out.append("}")
    out.append("complete -o filenames -F _kestrane_cli kestrane-cli")
    return out


def write(path, lines):
    data = ("\n".join(lines) + "\n").encode("utf-8")
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    if path.endswith(".gz"):
        with open(path, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9,
                                                   mtime=0) as packed:
            packed.write(data)
    else:
        with open(path, "wb") as plain:
            plain.write(data)


def main(argv):
    if len(argv) >= 2 and argv[1] == "help" and len(argv) == 6:
        write(argv[5], page_from_help(argv[2], argv[3], argv[4]))
    elif len(argv) >= 2 and argv[1] == "cli" and len(argv) == 5:
        write(argv[4], page_of_cli(argv[2], argv[3]))
    elif len(argv) >= 2 and argv[1] == "server" and len(argv) == 5:
        write(argv[4], page_of_server(argv[2], argv[3]))
    elif len(argv) >= 2 and argv[1] == "completion" and len(argv) == 4:
        write(argv[3], completion_of_cli(argv[2]))
    elif len(argv) >= 2 and argv[1] == "gzip" and len(argv) == 4:
        with open(argv[2], encoding="utf-8") as text:
            write(argv[3], text.read().rstrip("\n").split("\n"))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
