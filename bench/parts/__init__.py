"""The parts of bench/run, one module per part: what they share (common), the packages, the FTP
servers, the measured rows, the delayed link, the fleet and the report."""
