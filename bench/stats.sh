# Helpers shared by the benchmark scripts (sourced): statistics over one number a line.
median() { sort -n | awk '{v[NR]=$1} END {if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
best() { sort -n | head -n 1; }
