#include "NvCommInterfaceDummy.h"

NvStatus NvCommDummyInit(SNvCommInterface* iface, void*) {
    return iface == nullptr ? ENvNullPointer : ENvOk;
}

const SNvCommInterfaceType NvCommDummyType = {
    sizeof(SNvCommInterface),
    ENvCommKindInterface,
    nullptr,
    NvCommDummyInit,
    NvNop,
    NvNop,
    NvNop,
    NvNop,
    NvNop,
    NvNop,
    NvNop,
};
