// Reading the coming entries ahead of their turn.
#pragma once
