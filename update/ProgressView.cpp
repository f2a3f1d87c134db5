#include "update/ProgressView.h"

ProgressView::~ProgressView() = default;
