#!/bin/sh
# The library exports exactly the functions of its host interface and the editor's entry, and
# nothing else.
set -eu
library=$1
expected='UpdateKestrovaConfiguration
qorvin2_connectionClose
qorvin2_connectionGetCurrentTime
qorvin2_connectionGetNode
qorvin2_connectionGetNumNodes
qorvin2_connectionOpen
qorvin2_connectionReadBatchData
qorvin2_connectionReadBatchDataEx
qorvin2_connectionReadCurrentData
qorvin2_connectionReadDiscreteData
qorvin2_connectionReadHistoricalData
qorvin2_connectionReadHistoricalDataEx
qorvin2_connectionWriteBatchData
qorvin2_connectionWriteBatchDataEx
qorvin2_connectionWriteHistoricalData
qorvin2_connectionWriteHistoricalDataEx
qorvin2_getIdentity
qorvin2_initialize
qorvin2_nodeGetActiveBatches
qorvin2_nodeGetBatchTimes
qorvin2_nodeGetName
qorvin2_nodeGetNode
qorvin2_nodeGetNumNodes
qorvin2_nodeGetNumTags
qorvin2_nodeGetTag
qorvin2_stringCopy
qorvin2_stringCreate
qorvin2_stringFree
qorvin2_tagGetName
qorvin2_tagGetUpdateTime
qorvin2_uninitialize
qorvin2_updateConfiguration
qorvin2_vectorCreate
qorvin2_vectorFree
qorvin2_vectorGetFloat
qorvin2_vectorGetLength
qorvin2_vectorGetString
qorvin2_vectorGetType
qorvin2_vectorSetFloat
qorvin2_vectorSetNull
qorvin2_vectorSetString'
case $library in
    *.dll)
        # The names of the DLL's export table.
        actual=$(x86_64-w64-mingw32-objdump -p "$library" |
            awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next } table && /^\t\[/ { print $3 } table && /^$/ { table = 0 }' |
            LC_ALL=C sort)
        ;;
    *) actual=$(nm -D --defined-only "$library" | awk '{print $3}' | LC_ALL=C sort) ;;
esac
if [ "$actual" != "$(printf '%s\n' "$expected" | LC_ALL=C sort)" ]; then
    echo "exported symbols differ from the interface:"
    printf '%s\n' "$actual"
    exit 1
fi
# Each one is a function with C linkage (a PE export table holds no other kind of name).
case $library in *.dll) exit 0 ;; esac
nm -D --defined-only "$library" | awk '$2 != "T" { print "not a text symbol: " $0; bad = 1 } END { exit bad }'
