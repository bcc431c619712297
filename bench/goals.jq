# Every figure against its goal, wall-time medians: flog_bench's JSON, and the
# footprint summary ($footprint, "<figure> <ratio>" lines).
  [.benchmarks[] | select(.aggregate_name == "median")] as $medians
  | ($medians | map({key: .run_name, value: .real_time}) | from_entries) as $wall
  | ($footprint | split("\n") | map(select(length > 0) | split(" ") | {key: .[0], value: (.[1] | tonumber)})
     | from_entries) as $f
  | def two: (. * 100 | round) / 100 | tostring;
    def line(title; value; goal; ok): "\(title)\(" " * (62 - (title | length)))\(value | two)\(" " * (8 - (value | two | length)))\(goal)  \(if ok then "met" else "MISSED" end)";
    def lines(a; b): [$wall["\(a)/real_time/threads:1"] / $wall["\(b)/real_time/threads:1"],
                      $wall["\(a)/real_time/threads:2"] / $wall["\(b)/real_time/threads:2"]];
    "",
    "summary (medians; ratio, goal)",
    line("start-up vs bare program, 300 young log files"; $f.startup_full; "<= 1.15"; $f.startup_full <= 1.15),
    line("start-up vs bare program, empty logs folder"; $f.startup_empty; "<= 1.15"; $f.startup_empty <= 1.15),
    line("peak resident memory vs bare program"; $f.peak_rss; "<= 1.2"; $f.peak_rss <= 1.2),
    (lines("flog_file_line"; "spdlog_file_line") as [$one, $two]
     | line("written line vs spdlog, 1 thread"; $one; "<= 0.6"; $one <= 0.6),
       line("written line vs spdlog, 2 threads"; $two; "<= 0.6"; $two <= 0.6)),
    (lines("flog_file_line"; "write_floor") as [$one, $two]
     | line("written line vs write(2) floor, 1 thread"; $one; "<= 1.4"; $one <= 1.4),
       line("written line vs write(2) floor, 2 threads"; $two; "<= 1.4"; $two <= 1.4)),
    line("setup check of 1 GiB vs openssl dgst -sha256"; $f.setup_check; "<= 1.3"; $f.setup_check <= 1.3),
    "refused run vs bare program, to the exit: \($f.refused_run | two)",
    "steps the start cannot leave out, each alone vs bare program: log locale \($f.floor_locale | two), account record \($f.floor_account | two), times of 300 log files \($f.floor_times | two)",
    "setup exit to relaunched start: \($f.reaction_ms | two) ms"
