#!/bin/bash
# peer runs with timing; output TSV of times
cd /tmp/rv
T="/usr/bin/time -f %e\t%U\t%S\t%M"
for pair in hp ec; do
  if [ $pair = hp ]; then Q=hpylori_G27.fa; S=hpylori_SJM180.fa; else Q=ecoli_MG1655.fa; S=ecoli_DH1.fa; fi
  for bind in all one; do
    if [ $bind = one ]; then TS="taskset -c 0"; else TS=""; fi
    $T -o t_${pair}_blastn_$bind.txt $TS blastn -task blastn -query $Q -subject $S -outfmt "6 qseqid sseqid pident length mismatch gapopen qstart qend sstart send evalue bitscore score" -out ${pair}_blastn.tsv
    $T -o t_${pair}_last_$bind.txt $TS bash -c "lastdb -c ${pair}_db $S && lastal ${pair}_db $Q > ${pair}_last.maf"
    for p in asm5 asm20; do
      $T -o t_${pair}_mm_${p}_$bind.txt $TS minimap2 -x $p -c $S $Q > ${pair}_mm_$p.paf 2>/dev/null
    done
  done
done
echo finished > peers.done
