// Icon resources: 32 x 32 pixels, 24-bit colour, rows top to bottom, RGB.
#pragma once

#include "afx.h"

struct IconResource {
  UINT id;
  int width;
  int height;
  const unsigned char* rgb;  // width * height * 3 bytes
};

const IconResource* AfxFindIconResource(UINT nID);
