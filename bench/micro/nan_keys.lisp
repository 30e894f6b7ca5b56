;;;; What one NaN among real keys costs the lookups of a set: 100k doubles inserted in random
;;;; order with no NaN, with a NaN inserted first, and with a NaN inserted after half of them;
;;;; then a lookup of every key, in another random order. Prints nanoseconds per lookup, the
;;;; median of three runs of each case, the cases taking turns.
;;;;
;;;;   TREE01_FAS=build/tree01.fas ecl --norc --load bench/micro/nan_keys.lisp

(let ((*standard-input* (make-string-input-stream "")))
  (load (or (ext:getenv "TREE01_FAS") "build/tree01.fas")))

(defvar *count* 100000)

(defun shuffled-doubles (seed)
  (let ((keys (make-array *count*))
        (*random-state* (make-random-state seed)))
    (dotimes (i *count*) (setf (svref keys i) (float i 1d0)))
    (loop for i from (1- *count*) downto 1
          do (rotatef (svref keys i) (svref keys (random (1+ i)))))
    keys))

(defun fill-set (keys nan-at)
  (let ((set (tree01)))
    (dotimes (i (length keys) set)
      (when (eql i nan-at) (funcall set 'insert (ext:nan)))
      (funcall set 'insert (svref keys i)))))

(defun lookups (set keys)
  (let ((hits 0))
    (declare (type fixnum hits))
    (dotimes (i (length keys) hits)
      (when (funcall set 'lookup (svref keys i)) (incf hits)))))

(compile 'fill-set)
(compile 'lookups)

(defun ns-per-lookup (set probes)
  (let ((start (get-internal-real-time)))
    (assert (= (lookups set probes) (length probes)))
    (/ (* 1e9 (- (get-internal-real-time) start))
       internal-time-units-per-second (length probes))))

(let* ((keys (shuffled-doubles 1))
       (probes (shuffled-doubles 2))
       (cases (list (cons "no NaN" nil) (cons "a NaN first" 0)
                    (cons "a NaN after half the keys" (floor *count* 2))))
       (times (make-array (length cases) :initial-element nil)))
  (dotimes (run 3)
    (loop for (nil . nan-at) in cases
          for i from 0
          do (push (ns-per-lookup (fill-set keys nan-at) probes) (aref times i))))
  (loop for (name . nil) in cases
        for i from 0
        do (format t "~A: ~,0F ns per lookup~%" name (nth 1 (sort (aref times i) #'<)))))

(ext:quit 0)
