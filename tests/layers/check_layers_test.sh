#!/usr/bin/env bash
# Runs scripts/check-layers.py on small scratch trees.
# Usage: check_layers_test.sh PATH/TO/check-layers.py
set -euo pipefail
script=$(realpath "${1:?usage: check_layers_test.sh check-layers.py}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# A fresh tree: core/Low < core/High, plus client/, server/, library/ and tests/.
fresh() {
  rm -rf "$scratch/repo"
  mkdir -p "$scratch/repo"/{core/Low,core/High,client,server,library,tests}
  cd "$scratch/repo"
  printf '# bottom to top\nLow   the lower area\n\nHigh  the higher area  # comment\n' > core/LAYERS
  printf '#pragma once\n' | tee core/Low/low.h core/High/high.h client/c.h server/s.h \
    library/l.h tests/t.h > /dev/null
  printf '#include "Low/low.h"\n' > core/High/high.cpp
}

# put FILE LINE...: writes the lines to FILE, creating its folder.
put() { local file=$1; shift; mkdir -p "$(dirname "$file")"; printf '%s\n' "$@" > "$file"; }

# expect NAME STATUS [TEXT]: the check exits with STATUS and its output holds TEXT;
# on exit 1, TEXT is the one and only offence line's start.
expect() {
  local name=$1 status=$2 text=${3:-} out got=0 lines=1
  out=$(python3 "$script" "$scratch/repo" 2>&1) || got=$?
  ((status != 1)) || lines=$(grep -vc '^layers:' <<< "$out" || true)
  if [[ $got -ne $status || $out != *"$text"* || $lines -ne 1 ]]; then
    echo "FAIL $name: exit $got (want $status), output:"; echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

fresh; expect "clean tree" 0 "no upward include"
fresh; put core/Low/low.cpp '#include "Low/low.h"' '#include <vector>' '#include "High/high.h"'
expect "upward include in core" 1 'core/Low/low.cpp:3: includes "High/high.h"'
fresh; put core/Low/sub/a.cpp '#include "low.h"' '#include "../low.h"' '#include "Low/low.h"'
expect "same-area includes" 0
fresh; put core/High/b.cpp '#include "Low/low.h"' '#include "library/l.h"' '#include "l.h"'
expect "downward includes" 0
fresh; put server/s.cpp '#include "c.h"'
expect "server into client" 1 'server/s.cpp:1: includes "c.h"'
fresh; put core/Low/c.cpp '#include "client/c.h"'
expect "core into client" 1 'core/Low/c.cpp:1: includes "client/c.h"'
fresh; put library/l.cpp '#include "Low/low.h"'
expect "library into core" 1 'library/l.cpp:1: includes "Low/low.h"'
fresh; put core/Low/t.cpp '#include "tests/t.h"'
expect "test code" 1 'includes test code'
# Generated headers pass even when one sits in the tree beside its schema.
fresh; put core/High/S.pb.h; put core/High/S.rpcz.h; put core/High/M_generated.h
put core/Low/p.cpp '#include "High/S.pb.h"' '#include "High/S.rpcz.h"' '#include "High/M_generated.h"'
expect "generated header of a higher area" 0
fresh; put core/Low/e.cpp '#include "juce_core/juce_core.h"'
expect "external include" 0
fresh; put tests/x.cpp '#include "High/high.h"' '#include "c.h"'
expect "tests are not checked" 0
fresh; put core/top.cpp '#include "Low/low.h"'
expect "file directly in core" 1 'core/top.cpp:1:'
# Member bodies sit in their header's area; a body above it fails with file and line.
fresh; put core/Low/Widget.h 'class Widget' '{' 'public:' '    int size() const;' '    struct Part' '    {' '        void f();' '    };' '};'
put core/High/w.cpp '#include "Low/low.h"' '' 'int Widget::size() const { return 1; }'
expect "member body above its header's area" 1 \
  'core/High/w.cpp:3: defines Widget::size, a member of a class declared in core/Low/'
put core/High/w.cpp '#include "Low/low.h"' 'void Widget::Part::f()' '{' '    Widget::size();' '}'
expect "nested class's body above its header's area" 1 'core/High/w.cpp:2: defines Widget::Part::f'
put core/High/w.cpp '#include "Low/low.h"' 'using Widget::Part;' 'void f()' '{' '    Widget().size();' '}'
expect "uses and calls are no bodies" 0
put core/Low/Widget.cpp '#include "Widget.h"' 'Widget::Part::f() {}' 'int' 'Widget::size() const' '{' '}'
expect "bodies in their own area" 0
put server/w.cpp 'int Widget::size() const { return 1; }'
expect "body in another tree" 1 'server/w.cpp:1: defines Widget::size'
# A free function declared low and defined above; an overload of the higher area's own is its own.
fresh; put core/Low/read.h 'int readSetting(int index);'
put core/High/read.cpp '#include "Low/read.h"' '' 'int readSetting(int index)' '{' '    return index;' '}'
expect "function body above its header's area" 1 \
  'core/High/read.cpp:3: defines readSetting, a function declared in core/Low/read.h'
put core/High/own.h 'int readSetting(const char* name);'
put core/High/read.cpp '#include "High/own.h"' '#include "Low/read.h"' 'int readSetting(const char* name)' '{' \
  '    return readSetting(name[0]);' '}'
expect "overload declared in its own area" 0
# An area's own LAYERS orders its sub-folders bottom to top; "." is the files directly in the area.
subfresh() {
  fresh
  put core/High/LAYERS '# sub-folders of High, bottom to top' 'Base  the lower one' '.     the files of High' \
    'Top   the upper one  # comment'
  put core/High/Base/base.h '#pragma once'; put core/High/Top/top.h '#pragma once'
}
subfresh; put core/High/Base/b.cpp '#include "base.h"' '#include "High/Top/top.h"'
expect "upward include between sub-folders" 1 'core/High/Base/b.cpp:2: includes "High/Top/top.h"'
subfresh; put core/High/Base/b.cpp '#include "../high.h"'
expect "sub-folder below the area's own files" 1 'core/High/Base/b.cpp:1: includes "../high.h"'
subfresh; put core/High/Top/t.cpp '#include "top.h"' '#include "../Base/base.h"' '#include "High/high.h"' \
  '#include "Low/low.h"'
put core/High/d.cpp '#include "Base/base.h"'
expect "downward includes between sub-folders and from ." 0
subfresh; sed -i '/^\./d' core/High/LAYERS; put core/High/d.cpp '#include "Top/top.h"'
put core/High/Top/t.cpp '#include "../high.h"'
expect "without ., the area's own files sit above every sub-folder" 1 'core/High/Top/t.cpp:1: includes "../high.h"'
subfresh; put core/High/Base/Gadget.h 'class Gadget' '{' '    void f();' '};'
put core/High/Base/Gadget.cpp '#include "Gadget.h"' 'void Gadget::f() {}'
expect "body in its header's sub-folder" 0
put core/High/Top/g.cpp '#include "../Base/Gadget.h"' '' 'void Gadget::f() {}'
expect "member body in another sub-folder" 1 \
  'core/High/Top/g.cpp:3: defines Gadget::f, a member of a class declared in core/High/Base/'
subfresh; put core/High/Base/read.h 'int readSetting(int index);'
put core/High/read.cpp '#include "Base/read.h"' 'int readSetting(int index)' '{' '    return index;' '}'
expect "function body in another sub-folder" 1 \
  'core/High/read.cpp:2: defines readSetting, a function declared in core/High/Base/read.h'
subfresh; put core/High/Side/s.cpp '#include "../high.h"'
expect "sub-folder missing from the area's LAYERS" 2 'core/High/LAYERS: sub-folder core/High/Side/ is not listed'
subfresh; echo 'Base  again' >> core/High/LAYERS
expect "sub-folder listed twice" 2 'core/High/LAYERS:5: sub-folder "Base" listed twice (first on line 2)'
subfresh; echo 'Missing' >> core/High/LAYERS
expect "listed sub-folder missing" 2 'core/High/LAYERS:5: sub-folder "Missing" is not a folder of core/High/'
# "Holder: piece ...": a piece beside its holder neither includes the holder's header nor names it.
holdfresh() {
  subfresh; echo 'Machine:  Gear' >> core/High/LAYERS
  put core/High/Machine.h '#pragma once' '#include "Gear.h"' 'class Machine' '{' '    Gear gear;' '};'
  put core/High/Gear.h '#pragma once' '// Held by a Machine; "Machine" in a comment or string is no arrow.' \
    'class Gear' '{' '    const char* label = "Machine";' '};'
}
holdfresh; put core/High/Gear.cpp '#include "Gear.h"'
expect "piece that names its holder only in comments and strings" 0
holdfresh; put core/High/Gear.cpp '#include "Gear.h"' '#include "High/Machine.h"'
expect "piece including its holder's header" 1 'core/High/Gear.cpp:2: includes "High/Machine.h": Machine holds Gear'
holdfresh; put core/High/Gear.cpp '#include "Gear.h"' 'void turn(class Machine& owner);'
expect "piece naming its holder" 1 'core/High/Gear.cpp:2: names Machine, which holds Gear'
holdfresh; echo 'Machine:  Missing' >> core/High/LAYERS
expect "held piece without a file" 2 'piece "Missing" has no file in core/High/'
# Pieces of one holder never reach each other: no include of another piece's header, no name of its classes.
piecefresh() {
  holdfresh; sed -i 's/^Machine:  Gear$/Machine:  Gear Wheel/' core/High/LAYERS
  put core/High/Wheel.h '#pragma once' 'class Wheel' '{' '    struct Spoke' '    {' '    };' '};'
  put core/High/Wheel.cpp '#include "Wheel.h"' '// Turned by a Gear.' 'const char* name = "Gear";'
}
piecefresh; expect "pieces that name each other only in comments and strings" 0
piecefresh; put core/High/Gear.cpp '#include "Gear.h"' '#include "Wheel.h"'
expect "piece including another piece's header" 1 \
  'core/High/Gear.cpp:2: includes "Wheel.h": Wheel is another piece of Machine'
piecefresh; put core/High/Gear.cpp '#include "Gear.h"' 'void drive(class Wheel& wheel);'
expect "piece naming another piece's class" 1 'core/High/Gear.cpp:2: names Wheel, a class of Wheel, another piece of Machine'
# Roles of the context: a struct that names its key as `static constexpr ContextRole role`.
rolefresh() {
  fresh
  put core/Low/Pool.h 'class Pool' '{' '};'
  put core/High/Engine.h 'class Engine' '{' '};'
  put core/Low/LowRole.h '#pragma once' 'class Pool;' 'struct LowRole' '{' \
    '    static constexpr ContextRole role = ContextRole::low;' '    Pool* pool = nullptr;' '};'
  put core/Low/user.cpp '#include "LowRole.h"' 'Pool* take(const LowRole& role) { return role.pool; }'
}
rolefresh; expect "role in the lowest area that uses it" 0
rolefresh; put core/Low/LowRole.h '#pragma once' 'class Pool;' 'class Engine;' 'struct LowRole' '{' \
  '    static constexpr ContextRole role = ContextRole::low;' '};'
expect "role naming a class of a higher area" 1 \
  'core/Low/LowRole.h:3: role LowRole names Engine, a class of core/High/ above its own area Low'
rolefresh; rm core/Low/user.cpp; put core/High/user.cpp '#include "Low/LowRole.h"' 'LowRole* role;'
expect "role below all its users" 1 'core/Low/LowRole.h:1: role LowRole sits below all its users'
rolefresh; mv core/Low/LowRole.h core/High/LowRole.h
expect "role above a user" 1 'core/High/LowRole.h:1: role LowRole sits above its user core/Low/user.cpp'
# Inside an area with its own LAYERS, a role sits in the lowest sub-folder that uses it and names none above.
roomfresh() {
  subfresh
  put core/High/Top/Lamp.h 'class Lamp' '{' '};'
  put core/High/Base/BaseRole.h '#pragma once' 'struct BaseRole' '{' \
    '    static constexpr ContextRole role = ContextRole::base;' '};'
  put core/High/Base/user.cpp '#include "BaseRole.h"' 'const BaseRole* role;'
  put core/High/Top/user.cpp '#include "High/Base/BaseRole.h"' 'const BaseRole* role;'
}
roomfresh; expect "role in the lowest sub-folder that uses it" 0
roomfresh; put core/High/Base/BaseRole.h '#pragma once' 'class Lamp;' 'struct BaseRole' '{' \
  '    static constexpr ContextRole role = ContextRole::base;' '};'
expect "role naming a class of a higher sub-folder" 1 \
  'core/High/Base/BaseRole.h:2: role BaseRole names Lamp, a class of High/Top/ above its own sub-folder High/Base/'
roomfresh; rm core/High/Base/user.cpp
expect "role below all its users' sub-folders" 1 \
  'core/High/Base/BaseRole.h:1: role BaseRole sits in High/Base/, below all its users of its area'
roomfresh; mv core/High/Base/BaseRole.h core/High/Top/BaseRole.h
expect "role above a user's sub-folder" 1 \
  'core/High/Top/BaseRole.h:1: role BaseRole sits in High/Top/, above its user core/High/Base/user.cpp'
# A function that runs per block or per voice looks no role up; set-up code, comments and strings may.
blockfresh() {
  rolefresh
  put core/Low/Mixer.h 'class Mixer' '{' '    void processBlock();' '};'
  put core/Low/Mixer.cpp '#include "LowRole.h"' '#include "Mixer.h"' \
    'Mixer::Mixer(Context& context) : pool(context.get<LowRole>().pool) {}' \
    'void Mixer::processBlock()' '{' '    if (pool) { run("get<LowRole>()"); }  // not get<LowRole>()' '}' '' \
    'void Mixer::load(Context& context)' '{' '    pool = context.get<LowRole>().pool;' '}'
}
blockfresh; expect "role lookups in set-up code only" 0
blockfresh; sed -i 's/^    if (pool) {/    if (pool) { context.get<LowRole>();/' core/Low/Mixer.cpp
expect "role lookup in a per-block function" 1 \
  'core/Low/Mixer.cpp:6: Mixer::processBlock runs per block or per voice and looks up the role LowRole'
blockfresh; put core/Low/EffectRackProcessing.cpp '#include "LowRole.h"' 'namespace' '{' \
  'Pool* slots(Context* context)' '{' '    return context->get<Calypter::LowRole>().pool;' '}' '}'
expect "role lookup in a listed file's free function" 1 \
  'core/Low/EffectRackProcessing.cpp:6: EffectRackProcessing::slots runs per block or per voice'
fresh; put core/Extra/Thing.proto
expect "unlisted area" 2 'core/Extra/ is not listed'
fresh; echo 'Low  again' >> core/LAYERS
expect "duplicate area" 2 'area "Low" listed twice'
fresh; echo 'Missing  nowhere' >> core/LAYERS
expect "listed folder missing" 2 'area "Missing" is not a folder'

if ((failures)); then echo "$failures case(s) failed"; exit 1; fi
echo "all cases passed"
