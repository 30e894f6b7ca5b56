;;;; The library TREE01-EXT (tree01-ext.fas, path in TREE01_EXT_FAS), which reads sets in order:
;;;; the examples of docs/lisp.md, every function against a sorted model over random sets and
;;;; bounds, the comparisons its walks make, and sets changed while they are read.
(load (merge-pathnames "harness.lisp" *load-truename*) :verbose nil)

(defparameter +ext-fas+ (or (ext:getenv "TREE01_EXT_FAS") (error "TREE01_EXT_FAS is not set")))

;;; The library needs the module loaded first, and loading the module alone defines no part
;;; of it.
(defparameter +refused-before-module+
  (handler-case (progn (load +ext-fas+ :verbose nil) nil) (error () t)))
(load-module)
(defparameter +package-after-module-alone+
  (and (find-package "TREE01-EXT") (find-symbol "ITEMS" "TREE01-EXT")
       (fboundp (find-symbol "ITEMS" "TREE01-EXT"))))
(load +ext-fas+ :verbose nil)
(use-package "TREE01-EXT")

(deftest the-library-loads-after-the-module-only ()
  (check +refused-before-module+ t)
  (check +package-after-module-alone+ nil)
  (check (sort (let (names)
                 (do-external-symbols (s "TREE01-EXT" names) (push (symbol-name s) names)))
               #'string<)
         '("CEILING-ITEM" "COPY-SET" "COUNT-WITHIN" "CURSOR-NEXT" "CURSOR-P" "CURSOR-PREVIOUS"
           "DELETE-MAX" "DELETE-WITHIN" "DO-ITEMS" "FLOOR-ITEM" "HIGHER-ITEM" "ITEM-AT-RANK"
           "ITEMS" "ITEMS-WITHIN" "LOWER-ITEM" "MAKE-CURSOR" "MAP-ITEMS" "MAX-ITEM" "MIN-ITEM"
           "RANK-OF" "SET-CHANGED-ERROR" "SET-EQUAL-P" "SET-FROM-SORTED" "SET-INTERSECTION"
           "SET-MINUS" "SET-P" "SET-UNION" "SUBSET-P")))

;;; The examples of docs/lisp.md, run as written (harness.lisp).
(deftest the-examples-of-the-documentation-hold ()
  (check-documented-examples "<!-- examples of TREE01-EXT -->"))

;;; Against a model: the items of the set as a list sorted by key.

(defun set-of (items) (let ((set (tree01))) (dolist (item items set) (funcall set 'insert item))))

(defun key-< (a b) (< (pull-data a) (pull-data b)))

(defun model-within (model lower upper lower-exclusive upper-exclusive)
  (remove-if-not (lambda (item)
                   (let ((k (pull-data item)))
                     (and (or (null lower) (> k lower) (and (= k lower) (not lower-exclusive)))
                          (or (null upper) (< k upper) (and (= k upper) (not upper-exclusive))))))
                 model))

(defun random-real (range)
  (let ((n (- (random (* 2 range)) range)))
    (case (random 6)
      (0 n) (1 (float n 1d0)) (2 (/ n (1+ (random 3)))) (3 (float (/ n 2) 1f0))
      (4 (+ n (expt 10 20))) (t (+ n 1/2)))))

(defun check-against-model (set model probes)
  (check (items set) model)
  (check (let (seen) (map-items (lambda (item) (push item seen)) set) (nreverse seen)) model)
  (check-values (max-item set) (car (last model)) (and model t))
  (dolist (probe probes)
    (let* ((above (find-if (lambda (item) (<= probe (pull-data item))) model))
           (below (find-if (lambda (item) (>= probe (pull-data item))) model :from-end t)))
      (check-values (ceiling-item set probe) above (and above t))
      (check-values (floor-item set probe) below (and below t)))
    (dolist (upper (list nil probe (random-real 60)))
      (loop for (lx ux) in '((nil nil) (t nil) (nil t) (t t))
            do (let ((want (model-within model probe upper lx ux)))
                 (check (items-within set probe upper :lower-exclusive lx :upper-exclusive ux)
                        want)
                 (check (count-within set probe upper :lower-exclusive lx :upper-exclusive ux)
                        (length want))
                 (check (items-within set nil upper :upper-exclusive ux)
                        (model-within model nil upper nil ux)))))))

(deftest every-read-agrees-with-a-sorted-model ()
  (let ((*random-state* (make-random-state 11)))
    ;; Empty, one item, a few (walked before any index), many (through the index once the
    ;; set has made one); random order, ascending and descending.
    (dolist (size '(0 1 2 5 40 300))
      (dolist (order '(:random :ascending :descending))
        (let* ((keys (remove-duplicates (loop repeat size collect (random-real 60)) :test #'=))
               (keys (case order
                       (:ascending (sort keys #'<))
                       (:descending (sort keys #'>))
                       (t keys)))
               (items (mapcar (lambda (k) (if (zerop (random 3)) (list k :payload) k)) keys))
               (set (set-of items))
               (model (sort (copy-list items) #'key-<)))
          ;; Lookups let a set old enough build its index.
          (dolist (k keys) (funcall set 'lookup k))
          (check-against-model set model
                               (append (mapcar #'pull-data (subseq model 0 (min 3 (length model))))
                                       (loop repeat 6 collect (random-real 70)))))))))

(deftest reads-survive-collections-in-the-mapped-function ()
  ;; The walk's pending nodes and the list built so far are held only by the read itself.
  (dolist (size '(20 2000))
    (let* ((set (set-of (loop for i below size collect (format nil "~5,'0D" (- size i)))))
           (seen '()))
      (dotimes (i size) (funcall set 'lookup "00001"))
      (map-items (lambda (item)
                   (when (zerop (mod (length seen) 500)) (si:gc t))
                   (push item seen))
                 set)
      (check (nreverse seen) (items set))
      (check (length (items-within set "00100" "01000")) (min 901 (max 0 (- size 99)))))))

(deftest strings-read-in-string-order ()
  (let* ((words '("pear" "apple" "fig" "kiwi" "banana" "cherry" "date"))
         (set (set-of words)))
    (check (items set) (sort (copy-list words) #'string<))
    (check (items-within set "b" "d") '("banana" "cherry"))
    (check (items-within set "banana" "date" :lower-exclusive t) '("cherry" "date"))
    (check (count-within set "c" nil) 5)
    (check-values (ceiling-item set "e") "fig" t)
    (check-values (floor-item set "e") "date" t)
    (check-values (max-item set) "pear" t)))

(deftest non-sets-are-refused ()
  (check (mapcar #'set-p (list (tree01) (lambda (x) x) #'car 3 nil "set")) '(t nil nil nil nil nil))
  (loop for call in (list (lambda (x) (items x)) (lambda (x) (max-item x))
                          (lambda (x) (ceiling-item x 1)) (lambda (x) (floor-item x 1))
                          (lambda (x) (items-within x 1 2)) (lambda (x) (count-within x 1 2))
                          (lambda (x) (map-items #'print x)))
        do (dolist (not-a-set (list 3 #'car (lambda (m) m)))
             (check-signals type-error (funcall call not-a-set))))
  (check-signals program-error (funcall #'items-within (tree01) 1))
  (check-signals program-error (items-within (tree01) 1 2 :other t)))

;;; The walks make the comparisons the set's own walks would make, and the reads see the set
;;; as its messages do whatever the comparisons are.

(defun logged-comparisons (thunk)
  "The calls of < and = THUNK makes, in order, with their arguments."
  (let ((log '()) (less (fdefinition '<)) (same (fdefinition '=)))
    (with-redefined-function (< (lambda (a b) (push (list '< a b) log) (funcall less a b)))
      (with-redefined-function (= (lambda (a b) (push (list '= a b) log) (funcall same a b)))
        (funcall thunk)))
    (reverse log)))

(deftest neighbours-compare-as-a-lookup-does ()
  (let ((set (set-of '(50 20 80 10 30 70 90 25 35 75))))
    ;; stored keys, and keys between, below and above the stored ones
    (dolist (key '(50 10 35 75 90 55 5 95))
      (let ((lookup (logged-comparisons (lambda () (funcall set 'lookup key)))))
        (check (logged-comparisons (lambda () (ceiling-item set key))) lookup)
        (check (logged-comparisons (lambda () (floor-item set key))) lookup)))
    (check (logged-comparisons (lambda () (items set))) '())
    (check (logged-comparisons (lambda () (max-item set))) '())
    ;; a bounded read compares only a bound with a stored key, each pair once per comparison
    (let ((log (logged-comparisons (lambda () (check (items-within set 25 75 :lower-exclusive t)
                                                     '(30 35 50 70 75))))))
      (check (every (lambda (call) (and (member (second call) '(25 75))
                                        (member (third call) (items set))))
                    log)
             t)
      (check (length (remove-duplicates log :test #'equal)) (length log)))))

(deftest a-set-changed-while-it-is-read-signals ()
  (dolist (size '(10 500))
    (let* ((set (set-of (loop for i below size collect i)))
           (seen 0))
      (dotimes (i size) (funcall set 'lookup i))
      ;; a function that inserts, deletes or clears: an error once it returns
      (loop for change in (list (lambda (item) (funcall set 'insert (+ item 1/2)))
                                (lambda (item) (funcall set 'delete (+ item 1)))
                                (lambda (item) (declare (ignore item)) (funcall set 'clear)))
            do (setf seen 0)
               (check-signals simple-error (map-items (lambda (item) (incf seen)
                                                        (funcall change item))
                                                      set))
               (check seen 1)
               (check (length (items set)) (funcall set 'count)))
      ;; one that only reads the set is no change
      (let ((set (set-of '(3 1 2))))
        (check (let (seen) (map-items (lambda (item) (push (funcall set 'lookup item) seen)) set)
                 seen)
               '(3 2 1)))))
  ;; a comparison that changes the set in the middle of a walk
  (let* ((set (set-of '(5 3 8 1 4)))
         (less (fdefinition '<)) (changed nil))
    (with-redefined-function (< (lambda (a b)
                                  (unless changed (setf changed t) (funcall set 'delete 4))
                                  (funcall less a b)))
      (check-signals simple-error (items-within set 2 6)))
    (check (items set) '(1 3 5 8))))

(run-tests)
