#!/usr/bin/python3
"""The figures of the whole-run benchmark, from its record of runs.

    figures.py compare RUNS      medians and minimums of the program and the
                                 shell, the program's per-step split, the ratio
    figures.py steps RUNS        the program's per-step split alone
    figures.py turn STAMPED      seconds of one archive's turn after its download
                                 (the median over the run's archives)
    figures.py slow RUNS         the slow-link comparison: serial against overlapped
    figures.py monitoring RUNS   the history and metrics on against off
    figures.py parallel RUNS [CORES]
                                 one archive turn at a time against two at once
                                 (CORES: the machine's, for the ideal ratio;
                                 default the CPUs this process may use)

RUNS holds one line per run: WAY<TAB>ROUND<TAB>TOTAL_SECONDS<TAB>STAMPED_FILE, where
STAMPED_FILE is the run's output as timed_run.py wrote it (only the program's runs
have lines to split). Beside a stamped file X.txt of the parallel part lies
X.history.json, the program's `--history --json` right after that run (its home's
history held that run's turns alone).
"""

import json
import math
import os
import re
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

# A run of several turns at once ends every line of a turn with " (ENTITY/FILE)";
# an overlapped download's lines end with " (FOLDER/ENTITY/FILE)". The archive is
# named by the last two parts either way.
LABEL = re.compile(r" \(([^()]*/[^()]*)\)$")


def archive_key(path):
    return "/".join(path.rstrip("/").split("/")[-2:])


def label_of(text):
    """The archive a line names at its end, or None."""
    match = LABEL.search(text)
    return archive_key(match.group(1)) if match else None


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


def first_after(lines, index, prefix, archive=None, labelled=False):
    """Index of the first line at or after `index` that starts with `prefix`; with
    `labelled`, only among the lines that name `archive` (None: no archive)."""
    for i in range(index, len(lines)):
        text = lines[i][1]
        if text.startswith(prefix) and (not labelled or label_of(text) == archive):
            return i
    raise ValueError("no line %r after line %d" % (prefix, index + 1))


def split_turns(lines):
    """The downloads and the turns of one run of the program, each a dict with its
    archive (None when its lines name none), its start and end stamps and, for a
    turn, the seconds of each of TURN_STEPS.

    One download runs at a time, so a download ends at the next line that closes
    one. The turns of a run of several at once interleave: a turn's steps are
    found among the lines that name the same archive as its first line. The lines
    of a serial turn name no archive, and one turn follows the other.
    """
    downloads, turns = [], []
    for i, (stamp, text) in enumerate(lines):
        if text.startswith(DOWNLOAD_START):
            path = LABEL.sub("", text[len(DOWNLOAD_START):])
            downloads.append({"archive": archive_key(path), "start": stamp,
                              "end": lines[first_after(lines, i, DOWNLOAD_END)][0]})
        elif text.startswith(TURN_START):
            archive = label_of(text)

            def find(index, prefix):
                return first_after(lines, index, prefix, archive, labelled=True)

            restore = find(i, RESTORE_START)
            restored = find(restore, RESTORE_END)
            catalogue = find(restored, CATALOGUE_START)
            cleanup = find(catalogue, CLEANUP_START)
            done = find(cleanup, TURN_DONE)
            if archive is None:
                # The outcome row is written after the line that closes the turn
                # (and its empty line): the turn ends at the next line with text.
                end = next((j for j in range(done + 1, len(lines)) if lines[j][1]), done)
            else:
                # The next line with text may be another turn's: the row's few
                # milliseconds are not seen.
                end = done
            at = lambda j: lines[j][0]  # noqa: E731
            turns.append({
                "archive": archive_key(LABEL.sub("", text[len(TURN_START):])),
                "start": stamp, "end": at(end),
                "extraction": at(restore) - stamp,
                "restore": at(restored) - at(restore),
                "swap+valid.": at(catalogue) - at(restored),
                "catalogue": at(cleanup) - at(catalogue) + at(end) - at(done),
                "clean-up": at(done) - at(cleanup),
            })
    return downloads, turns


def split_run(lines):
    """Seconds per step of one run of the program: a list per archive for each step."""
    downloads, turns = split_turns(lines)
    steps = {"download": [d["end"] - d["start"] for d in downloads]}
    for name in TURN_STEPS:
        steps[name] = [t[name] for t in turns]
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


def covered(intervals):
    """Seconds covered by at least one of the (start, end) intervals."""
    total, reach = 0.0, None
    for start, end in sorted(intervals):
        if reach is None or start > reach:
            total += end - start
            reach = end
        elif end > reach:
            total += end - reach
            reach = end
    return total


def most_at_once(intervals):
    """The most intervals that overlap at any one time."""
    edges = sorted([(s, 1) for s, _ in intervals] + [(e, -1) for _, e in intervals],
                   key=lambda edge: (edge[0], edge[1]))
    most = now = 0
    for _, step in edges:
        now += step
        most = max(most, now)
    return most


def pipeline_seconds(n, d, p, slots):
    """The downloads and turns of n archives, each download d and each turn p
    seconds, with one download at a time and up to `slots` turns at once, each
    turn starting once its download ended and a slot is free. Either the downloads
    bound the run: n * d, then the last turn, p; or the turns do: archive k*s + j
    (j = 1..s) starts at j*d + k*p, so the last one, n = (ceil(n/s) - 1) * s + j,
    ends at j*d + ceil(n/s)*p. The run takes the larger of the two."""
    rounds = math.ceil(n / slots)
    j = n - slots * (rounds - 1)
    return max(n * d + p, j * d + rounds * p)


def read_history(r):
    """The turns the run's history holds, by archive (ENTITY/FILE), or None when
    no history lies beside the run."""
    path = r["stamped"][:-len(".txt")] + ".history.json"
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return {"%s/%s" % (row["entity"], row["archive_name"]): row
                for row in json.load(f)["turns"]}


def run_figures(r):
    """One run's split: seconds per step summed over its archives, the seconds
    covered by a download or a turn, the rest (the fixed part), the most turns seen
    at once, its downloads and turns, and its history.

    The download worker's lines reach the log only when the run's thread passes
    them on (at its next line, or within 20 ms while it waits), so in these runs a
    download's two lines often carry the same stamp. Its seconds are the history's
    (the worker's own timer), ending at the stamp of its closing line."""
    downloads, turns = split_turns(read_stamped(r["stamped"]))
    history = read_history(r)
    for x in downloads:
        x["seconds"] = x["end"] - x["start"]
        recorded = (history or {}).get(x["archive"], {}).get("download_seconds")
        if recorded is not None:
            x["seconds"] = recorded
            x["start"] = x["end"] - recorded
    spans = [(x["start"], x["end"]) for x in downloads + turns]
    busy = covered(spans)
    return {
        "sums": [sum(x["seconds"] for x in downloads)]
                + [sum(t[name] for t in turns) for name in TURN_STEPS],
        "busy": busy, "fixed": r["total"] - busy,
        "at_once": most_at_once([(t["start"], t["end"]) for t in turns]),
        "downloads": downloads, "turns": turns, "history": history,
    }


# How far a step's seconds from the log may lie from the history's: the parallel
# turns' lines reach the log when the run's thread passes them on (every 20 ms or
# so, at each end of a step), and a step's line comes a little before or after its
# timer.
HISTORY_SLACK_S = 0.05
HISTORY_SLACK_SHARE = 0.05


def history_check(figures):
    """Compares each archive's extraction and restore seconds from the log with the
    history the run wrote: a line given to the wrong archive shows here. Returns
    (turns compared, the largest difference, the steps out of bounds, the
    history's rows), or None without a history."""
    rows = figures["history"]
    if rows is None:
        return None
    pairs = [(t["archive"], "extraction", t["extraction"], "extract_seconds")
             for t in figures["turns"]]
    pairs += [(t["archive"], "restore", t["restore"], "restore_seconds")
              for t in figures["turns"]]
    if len(rows) != len(figures["turns"]):
        return len(figures["turns"]), 0.0, ["%d turns in the log, %d in the history"
                                            % (len(figures["turns"]), len(rows))], []
    largest, bad = 0.0, []
    for archive, step, seconds, field in pairs:
        recorded = rows.get(archive, {}).get(field)
        if recorded is None:
            bad.append("%s: no %s in the history" % (archive, field))
            continue
        difference = abs(seconds - recorded)
        largest = max(largest, difference)
        if difference > HISTORY_SLACK_S + HISTORY_SLACK_SHARE * recorded:
            bad.append("%s %s: log %.2f s, history %.2f s" % (archive, step, seconds, recorded))
    return len(figures["turns"]), largest, bad, list(rows.values())


def print_parallel_split(name, rs):
    """The split of one way's runs, per round and the medians; returns the figures."""
    print()
    print("%s: per-step split (seconds, summed over the archives), the wall-clock time"
          % name)
    header = ["round", "total"] + STEPS + ["busy", "fixed", "at once"]
    print(" ".join("%11s" % h for h in header))
    table, all_figures = [], []
    for r in rs:
        f = run_figures(r)
        all_figures.append(f)
        row = [r["total"]] + f["sums"] + [f["busy"], f["fixed"], f["at_once"]]
        table.append(row)
        print("%11d " % r["round"] + " ".join("%11.2f" % v for v in row[:-1])
              + " %11d" % row[-1])
    medians = [statistics.median(column) for column in zip(*table)]
    print("%11s " % "median" + " ".join("%11.2f" % v for v in medians[:-1])
          + " %11d" % max(row[-1] for row in table))
    return all_figures


def parallel(path, cores=None):
    runs = read_runs(path)
    serial = [r for r in runs if r["way"] == "n1"]
    two = [r for r in runs if r["way"] == "n2"]
    cores = int(cores) if cores else len(os.sched_getaffinity(0))
    print()
    print("%-22s %8s %8s %8s" % ("way (%d rounds)" % len(serial), "median", "min", "max"))
    for name, rs in (("N=1 (one turn)", serial), ("N=2 (two at once)", two)):
        totals = [r["total"] for r in rs]
        print("%-22s %7.2fs %7.2fs %7.2fs" % (name, *median_min(totals), max(totals)))

    serial_figures = print_parallel_split("N=1", serial)
    two_figures = print_parallel_split("N=2", two)
    print("(download: the history's seconds when it is there, the log's otherwise; busy:")
    print(" covered by a download or a turn; fixed: the rest of the run, start-up, entity")
    print(" list, run row, selection, FTP log-in, close-out; at once: the most turns seen")
    print(" at the same time)")

    print()
    checks = [history_check(f) for f in serial_figures + two_figures]
    if any(c is None for c in checks):
        print("history cross-check: no history beside some runs")
    else:
        bad = [line for c in checks for line in c[2]]
        print("history cross-check: %d turns, log and history within %.2f s per step at most"
              % (sum(c[0] for c in checks), max(c[1] for c in checks)))
        for line in bad:
            print("  out of bounds: " + line)
        rows = [row for c in checks for row in c[3] if row.get("database_bytes")]
        if rows:
            mib = lambda field: statistics.median(row[field] for row in rows) / 1048576  # noqa: E731
            print("per archive (history medians): archive %.1f MiB, backup %.1f MiB, "
                  "database %.1f MiB" % (mib("archive_bytes"), mib("backup_bytes"),
                                         mib("database_bytes")))

    # The ideal: the N=1 runs' split per archive (medians), with the turns spread
    # over min(2, cores) slots, the downloads as they were, the fixed part as it was.
    counts = {len(f["turns"]) for f in serial_figures + two_figures}
    if len(counts) != 1:
        sys.exit("the runs did not all work on the same number of archives")
    n = counts.pop()
    d = statistics.median(x["seconds"] for f in serial_figures for x in f["downloads"])
    p = statistics.median(t["end"] - t["start"] for f in serial_figures for t in f["turns"])
    p2 = statistics.median(t["end"] - t["start"] for f in two_figures for t in f["turns"])
    fixed = statistics.median(f["fixed"] for f in serial_figures)
    slots = min(2, cores)
    one, ideal_two = fixed + pipeline_seconds(n, d, p, 1), fixed + pipeline_seconds(n, d, p, slots)
    ideal = ideal_two / one
    ratio = statistics.median(r["total"] for r in two) / statistics.median(
        r["total"] for r in serial)
    print()
    print("N=1 per archive (median): download d %.2f s, turn p %.2f s; fixed part F %.2f s; "
          "n = %d; %d cores" % (d, p, fixed, n, cores))
    print("model: N=1 F + M(1) = %.2f s (measured median %.2f s), N=2 on min(2, %d) = %d "
          "slots F + M(%d) = %.2f s" % (one, statistics.median(r["total"] for r in serial),
                                        cores, slots, slots, ideal_two))
    print("a turn beside another: median %.2f s against %.2f s alone (%.2f x)"
          % (p2, p, p2 / p))
    print("the same split with PARALLEL_TURNS = cores: " + ", ".join(
        "%d: %.2f s" % (c, fixed + pipeline_seconds(n, d, p, c)) for c in (1, 2, 8, 16)))
    print()
    print("parallel/serial turns: %.3f (ideal %.3f)" % (ratio, ideal))
    print("goals: R <= 0.65 %s; R <= 1.15 x I = %.3f %s"
          % ("met" if ratio <= 0.65 else "NOT met", 1.15 * ideal,
             "met" if ratio <= 1.15 * ideal else "NOT met"))


def main():
    commands = {"compare": compare, "steps": steps, "turn": turn, "slow": slow,
                "monitoring": monitoring, "parallel": parallel}
    if (len(sys.argv) not in (3, 4) or sys.argv[1] not in commands
            or (len(sys.argv) == 4 and sys.argv[1] != "parallel")):
        sys.exit(__doc__.strip())
    commands[sys.argv[1]](*sys.argv[2:])


if __name__ == "__main__":
    main()
