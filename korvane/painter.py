"""Drawing surface (placeholder)."""


class Painter:
    pass
