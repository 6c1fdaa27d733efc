# Sourced by the other scripts: where things are and how the compiler cache behaves.
export ZARV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export ZARV_BUILD_DIR=${ZARV_BUILD_DIR:-$ZARV_ROOT/build}
# juce_core uses __DATE__/__TIME__; without time_macros it never hits the
# cache. The others let ccache cache the compiles that use precompiled headers.
export CCACHE_SLOPPINESS=time_macros,pch_defines,include_file_mtime,include_file_ctime
# Clones in other folders share the cache.
export CCACHE_BASEDIR=$ZARV_ROOT
export CCACHE_NOHASHDIR=true
export AVAHI_COMPAT_NOWARN=1
