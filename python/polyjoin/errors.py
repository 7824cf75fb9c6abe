"""The exceptions of polyjoin.

``InputError`` is bad input data, with the place that is wrong in its message
("FILE:LINE:COLUMN: ...", "segment 3 has a non-finite x or y"). It is a
``ValueError``, raised by the C++ core and by ``polyjoin.dask`` alike. Bad
option values are a plain ``ValueError``, wrong types a ``TypeError``.
"""

from __future__ import annotations

from ._core import InputError

__all__ = ["InputError"]
