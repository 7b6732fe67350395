/music/a.mid
/music/été.mid
