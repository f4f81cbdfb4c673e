// The interface ids of the Direct3D 12 and adapter headers are defined here, once.
#define INITGUID
#include "d3d12memalloc/d3d12qa.h"
