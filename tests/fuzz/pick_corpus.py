#!/usr/bin/env python3
"""Picks the committed corpus out of a fuzzing run's corpus: the hand-made seeds, then, one at
a time, the input that adds the most lines and branches of the module's own code not yet
covered, until nothing more is gained or the limit is reached. Coverage comes from a build
with clang's source-based coverage:

  cmake -S . -B /tmp/tree01-cov -DCMAKE_CXX_COMPILER=clang++ -DTREE01_BUILD_BENCH=OFF \\
      "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \\
      -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate \\
      -DCMAKE_MODULE_LINKER_FLAGS=-fprofile-instr-generate
  cmake --build /tmp/tree01-cov --target tree01_fuzz_replay
  tests/fuzz/pick_corpus.py --build /tmp/tree01-cov --out tests/fuzz/corpus RUN_CORPUS...

Inputs are best first reduced with the fuzzer's own -merge=1.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

SOURCE_DIRS = ('module/', 'compare/', 'ordered_set/')


def covered(build, tool_suffix, path, scratch):
    """The (file, line) and (file, line, branch) the module's image reached on one input."""
    raw = Path(scratch) / f'{path.name}-%m.profraw'
    env = dict(os.environ, LLVM_PROFILE_FILE=str(raw), TREE01_FAS=str(build / 'tree01.fas'))
    subprocess.run([str(build / 'tests/fuzz/tree01_fuzz_replay'), str(path)], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    features = set()
    for profile in Path(scratch).glob(f'{path.name}-*.profraw'):
        data = profile.with_suffix('.profdata')
        subprocess.run([f'llvm-profdata{tool_suffix}', 'merge', '-o', str(data), str(profile)],
                       check=True, stderr=subprocess.DEVNULL)
        export = subprocess.run([f'llvm-cov{tool_suffix}', 'export', '-format=lcov',
                                 str(build / 'tree01.fas'), f'-instr-profile={data}'],
                                capture_output=True, text=True, check=False).stdout
        source, relevant = None, False
        for line in export.splitlines():
            if line.startswith('SF:'):
                source = line[3:]
                relevant = any(part in source for part in SOURCE_DIRS)
            elif not relevant:
                continue
            elif line.startswith('DA:'):
                number, count = line[3:].split(',')[:2]
                if int(count) > 0:
                    features.add((source, int(number)))
            elif line.startswith('BRDA:'):
                number, block, branch, taken = line[5:].split(',')
                if taken not in ('-', '0'):
                    features.add((source, int(number), block, branch))
        profile.unlink()
        data.unlink()
    return features


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', type=Path, required=True, help='the coverage build')
    parser.add_argument('--out', type=Path, required=True, help='directory to fill')
    parser.add_argument('--limit', type=int, default=40, help='most inputs to keep')
    parser.add_argument('--tool-suffix', default='-14', help='of llvm-profdata and llvm-cov')
    parser.add_argument('corpora', nargs='+', type=Path)
    args = parser.parse_args()

    # A name met again (a fuzzing run's copy of a seed, say) is the first one's.
    inputs, names = [], set()
    for path in (p for d in args.corpora for p in sorted(d.iterdir()) if p.is_file()):
        if path.name not in names:
            names.add(path.name)
            inputs.append(path)
    seeds = [p for p in inputs if p.name.startswith('seed-')]
    with tempfile.TemporaryDirectory() as scratch, ThreadPoolExecutor(os.cpu_count()) as pool:
        coverage = dict(zip(inputs, pool.map(
            lambda p: covered(args.build, args.tool_suffix, p, scratch), inputs)))
    chosen, reached = list(seeds), set().union(*(coverage[p] for p in seeds))
    while len(chosen) < args.limit:
        best = max(inputs, key=lambda p: len(coverage[p] - reached))
        gain = len(coverage[best] - reached)
        if gain == 0:
            break
        chosen.append(best)
        reached |= coverage[best]
    everything = set().union(*coverage.values())
    args.out.mkdir(parents=True, exist_ok=True)
    for path in chosen:
        if path.parent.resolve() != args.out.resolve():
            shutil.copy(path, args.out / path.name)
    print(f'{len(chosen)} inputs reach {len(reached)} of the {len(everything)} lines and '
          f'branches that all {len(inputs)} reach')


if __name__ == '__main__':
    sys.exit(main())
