# The medians per written line from flog_bench's JSON, wall and CPU time, one
# and two threads, with the ratios against spdlog and the write(2) floor.
  def pad: tostring | (" " * (10 - length)) + .;
  def left: . + (" " * (30 - length));
  [.benchmarks[] | select(.aggregate_name == "median")] as $medians
  | ($medians | map({key: .run_name, value: .real_time}) | from_entries) as $wall
  | ($medians | map({key: .run_name, value: .cpu_time}) | from_entries) as $cpu
  | def cell($m; name): $m[name] | round | pad;
    def ratio($m; a; b): ($m[a] / $m[b] * 100 | round) / 100 | pad;
    def row(title; name): "\(title | left)\(cell($wall; name + "1"))\(cell($wall; name + "2"))  \(cell($cpu; name + "1"))\(cell($cpu; name + "2"))";
    def ratios(title; a; b): "\(title | left)\(ratio($wall; a + "1"; b + "1"))\(ratio($wall; a + "2"; b + "2"))  \(ratio($cpu; a + "1"; b + "1"))\(ratio($cpu; a + "2"; b + "2"))";
    "",
    "medians per line (ns)               wall time              CPU time",
    "" + (" " * 32) + "1 thread 2 threads    1 thread 2 threads",
    row("flog (global logger, file)"; "flog_file_line/real_time/threads:"),
    row("spdlog (basic_file_sink_mt)"; "spdlog_file_line/real_time/threads:"),
    row("floor (write(2) of the line)"; "write_floor/real_time/threads:"),
    ratios("flog / spdlog"; "flog_file_line/real_time/threads:"; "spdlog_file_line/real_time/threads:"),
    ratios("flog / floor"; "flog_file_line/real_time/threads:"; "write_floor/real_time/threads:"),
    "\("entry dropped below threshold" | left)\(cell($wall; "flog_entry_dropped/real_time/threads:1"))            \(cell($cpu; "flog_entry_dropped/real_time/threads:1"))",
    "\("entry built and formatted" | left)\(cell($wall; "flog_entry_formatted/real_time/threads:1"))            \(cell($cpu; "flog_entry_formatted/real_time/threads:1"))"
