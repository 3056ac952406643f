#!/usr/bin/python3
"""The figures of the whole-run benchmark, from its record of runs.

    figures.py compare RUNS      medians and minimums of the program and the
                                 shell, the program's per-step split, the ratio
    figures.py steps RUNS        the program's per-step split alone
    figures.py turn STAMPED      seconds of one archive's turn after its download
                                 (the median over the run's archives)
    figures.py slow RUNS         the slow-link comparison: serial against overlapped
    figures.py monitoring RUNS   the history and metrics on against off

RUNS holds one line per run: WAY<TAB>ROUND<TAB>TOTAL_SECONDS<TAB>STAMPED_FILE, where
STAMPED_FILE is the run's output as timed_run.py wrote it (only the program's runs
have lines to split).
"""

import statistics
import sys

# The lines of the program's run log that open each step, in the order of a run:
# every download first, then one turn per archive.
DOWNLOAD_START = "Efetuando download do arquivo: "
DOWNLOAD_END = "Situação do arquivo: "
TURN_START = "Descompactando o arquivo: "
RESTORE_START = "Efetuando restore do banco: "
RESTORE_END = "Restore finalizado"
CATALOGUE_START = "Atualizando registro do backup no banco MySql"
CLEANUP_START = "Deletando arquivos temporários"
TURN_DONE = ">>>> Sincronização da entidade"

STEPS = ["download", "extraction", "restore", "swap+valid.", "catalogue", "clean-up"]
TURN_STEPS = STEPS[1:]


def read_runs(path):
    runs = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            way, round_, total, stamped = line.rstrip("\n").split("\t")
            runs.append({"way": way, "round": int(round_), "total": float(total),
                         "stamped": stamped})
    return runs


def read_stamped(path):
    lines = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            stamp, _, text = line.rstrip("\n").partition("\t")
            lines.append((float(stamp), text))
    return lines


def first_after(lines, index, prefix):
    """Index of the first line at or after `index` that starts with `prefix`."""
    for i in range(index, len(lines)):
        if lines[i][1].startswith(prefix):
            return i
    raise ValueError("no line %r after line %d" % (prefix, index + 1))


def split_run(lines):
    """Seconds per step of one run of the program: a list per archive for each step."""
    steps = {name: [] for name in STEPS}
    for i, (stamp, text) in enumerate(lines):
        if text.startswith(DOWNLOAD_START):
            steps["download"].append(lines[first_after(lines, i, DOWNLOAD_END)][0] - stamp)
        elif text.startswith(TURN_START):
            restore = first_after(lines, i, RESTORE_START)
            restored = first_after(lines, restore, RESTORE_END)
            catalogue = first_after(lines, restored, CATALOGUE_START)
            cleanup = first_after(lines, catalogue, CLEANUP_START)
            done = first_after(lines, cleanup, TURN_DONE)
            # The outcome row is written after the line that closes the turn (and
            # its empty line): the turn ends at the next line with text.
            end = next((j for j in range(done + 1, len(lines)) if lines[j][1]), done)
            at = lambda j: lines[j][0]  # noqa: E731
            steps["extraction"].append(at(restore) - stamp)
            steps["restore"].append(at(restored) - at(restore))
            steps["swap+valid."].append(at(catalogue) - at(restored))
            steps["catalogue"].append(at(cleanup) - at(catalogue) + at(end) - at(done))
            steps["clean-up"].append(at(done) - at(cleanup))
    return steps


def turn_seconds(steps):
    """Seconds of each archive's turn after its download."""
    return [sum(per) for per in zip(*(steps[name] for name in TURN_STEPS))]


def median_min(values):
    return statistics.median(values), min(values)


def print_split(program):
    """The per-step table of the program's runs, and its medians."""
    print()
    print("Per-step split of the program's runs (seconds, summed over the archives):")
    header = ["round", "total"] + STEPS + ["other"]
    print(" ".join("%11s" % h for h in header))
    table = []
    for r in program:
        steps = split_run(read_stamped(r["stamped"]))
        sums = [sum(steps[name]) for name in STEPS]
        row = [r["total"]] + sums + [r["total"] - sum(sums)]
        table.append(row)
        print("%11d " % r["round"] + " ".join("%11.2f" % v for v in row))
    medians = [statistics.median(column) for column in zip(*table)]
    print("%11s " % "median" + " ".join("%11.2f" % v for v in medians))
    print("(other: start-up, entity list, run row, selection, FTP log-in, close-out)")


def compare(path):
    runs = read_runs(path)
    program = [r for r in runs if r["way"] == "program"]
    shell = [r for r in runs if r["way"] == "shell"]
    print()
    print("%-22s %8s %8s %8s" % ("way (%d rounds)" % len(program), "median", "min", "max"))
    for name, rs in (("A program (--once)", program), ("B shell by hand", shell)):
        totals = [r["total"] for r in rs]
        print("%-22s %7.2fs %7.2fs %7.2fs" % (name, *median_min(totals), max(totals)))

    print_split(program)

    ratio = statistics.median(r["total"] for r in program) / statistics.median(
        r["total"] for r in shell)
    ratio_min = min(r["total"] for r in program) / min(r["total"] for r in shell)
    # The two runs of a round are back to back: their ratio is the least touched
    # by other work on the machine that comes and goes over the rounds.
    shell_by_round = {r["round"]: r["total"] for r in shell}
    paired = statistics.median(r["total"] / shell_by_round[r["round"]] for r in program)
    print()
    print("program/shell by minimum: %.3f; median of the rounds' own ratios: %.3f"
          % (ratio_min, paired))
    print("whole run program/shell: %.3f" % ratio)


def steps(path):
    print_split([r for r in read_runs(path) if r["way"] == "program"])


def turn(path):
    print("%.3f" % statistics.median(turn_seconds(split_run(read_stamped(path)))))


def slow(path):
    runs = read_runs(path)
    serial = [r for r in runs if r["way"] == "serial"]
    overlapped = [r for r in runs if r["way"] == "overlapped"]
    print()
    print("%-22s %8s %8s %8s" % ("way (%d rounds)" % len(serial), "median", "min", "max"))
    for name, rs in (("serial", serial), ("overlapped", overlapped)):
        totals = [r["total"] for r in rs]
        print("%-22s %7.2fs %7.2fs %7.2fs" % (name, *median_min(totals), max(totals)))

    # D and P from the serial runs' own steps: the median per archive over all of them.
    downloads, turns, archives = [], [], set()
    for r in serial:
        steps = split_run(read_stamped(r["stamped"]))
        downloads += steps["download"]
        turns += turn_seconds(steps)
        archives.add(len(steps["download"]))
    if len(archives) != 1:
        sys.exit("the serial runs did not all download the same number of archives")
    n = archives.pop()
    d, p = statistics.median(downloads), statistics.median(turns)
    # Downloads overlapped with turns: the first download alone, then each of the
    # other archives costs the longer of its download and the turn before it, then
    # the last turn alone.
    bound = (d + (n - 1) * max(d, p) + p) / (n * (d + p))
    ratio = statistics.median(r["total"] for r in overlapped) / statistics.median(
        r["total"] for r in serial)
    print()
    print("serial steps per archive (median): download D %.2f s, rest of the turn P %.2f s, "
          "N = %d" % (d, p, n))
    print("overlap/serial on slow link: %.3f (bound %.3f)" % (ratio, bound))


def monitoring(path):
    runs = read_runs(path)
    on = [r for r in runs if r["way"] == "on"]
    off = [r for r in runs if r["way"] == "off"]
    print()
    print("%-22s %8s %8s %8s" % ("way (%d rounds)" % len(on), "median", "min", "max"))
    for name, rs in (("history+metrics on", on), ("off", off)):
        totals = [r["total"] for r in rs]
        print("%-22s %7.2fs %7.2fs %7.2fs" % (name, *median_min(totals), max(totals)))
    off_by_round = {r["round"]: r["total"] for r in off}
    paired = statistics.median(r["total"] / off_by_round[r["round"]] for r in on)
    ratio = statistics.median(r["total"] for r in on) / statistics.median(
        r["total"] for r in off)
    print()
    print("on/off by minimum: %.4f; median of the rounds' own ratios: %.4f"
          % (min(r["total"] for r in on) / min(r["total"] for r in off), paired))
    print("whole run on/off: %.4f" % ratio)


def main():
    commands = {"compare": compare, "steps": steps, "turn": turn, "slow": slow,
                "monitoring": monitoring}
    if len(sys.argv) != 3 or sys.argv[1] not in commands:
        sys.exit(__doc__.strip())
    commands[sys.argv[1]](sys.argv[2])


if __name__ == "__main__":
    main()
