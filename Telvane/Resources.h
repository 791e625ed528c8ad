#pragma once
// The program's pictures (":/telvane/..."), made available to whatever links the
// dialog library.
void InitTelvaneResources();
